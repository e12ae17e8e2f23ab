// What the module keeps for each JavaScript environment (the main thread and
// each worker): made when the environment loads the module, freed with it.
#ifndef SHAREDMEM_ADDON_ENV_STATE_H
#define SHAREDMEM_ADDON_ENV_STATE_H

#include <napi.h>

#include <string>
#include <vector>

#include "process_wait.h"

struct EnvState {
  RunningWaits waits;
  // Make the results of readGameShr and getStructInfo (binding::callMaker);
  // empty when the host would not compile them.
  Napi::FunctionReference readResult;
  Napi::FunctionReference structInfo;
  // The texts that readResult holds from its last call, by field; empty
  // when not known.
  std::vector<std::string> readTexts;
};

// Makes the environment's state; false when the host refused to keep it.
bool makeEnvState(Napi::Env env);
// The environment's state; null when it could not be made.
EnvState* envState(Napi::Env env);

#endif
