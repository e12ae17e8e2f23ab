#include "block_layout.h"

#include <string>

#include "env_state.h"
#include "sharedmem_addon.h"

namespace {

const struct {
  const char* name;
  std::size_t offset;
} kOffsets[] = {
    {"szAuthKey", offsetof(GameShrBlock, szAuthKey)},
    {"szIP", offsetof(GameShrBlock, szIP)},
    {"szPort", offsetof(GameShrBlock, szPort)},
    {"szAuthCom", offsetof(GameShrBlock, szAuthCom)},
    {"iExtendParam", offsetof(GameShrBlock, iExtendParam)},
    {"szExtendParam", offsetof(GameShrBlock, szExtendParam)},
    {"szWebParam", offsetof(GameShrBlock, szWebParam)},
    {"szPlistParam", offsetof(GameShrBlock, szPlistParam)},
};

constexpr std::size_t kOffsetCount = sizeof(kOffsets) / sizeof(kOffsets[0]);

}  // namespace

// getStructInfo: the block's size and field offsets, as fresh objects.
Napi::Value getStructInfo(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  EnvState* state = envState(env);
  napi_value made;
  switch (state ? binding::callMaker(env, state->structInfo, 0, nullptr, made) : binding::Made::declined) {
    case binding::Made::object: return Napi::Value(env, made);
    case binding::Made::failed: return Napi::Value();
    case binding::Made::declined: break;
  }
  Napi::Object result = Napi::Object::New(env);
  binding::setProperty(result, "structSize", binding::number(env, sizeof(GameShrBlock)));
  Napi::Object offsets = Napi::Object::New(env);
  for (const auto& field : kOffsets) binding::setProperty(offsets, field.name, binding::number(env, field.offset));
  binding::setProperty(result, "offsets", offsets);
  return result;
}

// The same steps as the native sets above, with the numbers in the source.
Napi::FunctionReference structInfoMaker(Napi::Env env) {
  const char* names[kOffsetCount + 2] = {"structSize", "offsets"};
  std::string sets = "o.structSize = " + std::to_string(sizeof(GameShrBlock)) + "; var offsets = {}; ";
  for (std::size_t i = 0; i < kOffsetCount; ++i) {
    names[i + 2] = kOffsets[i].name;
    sets += std::string("offsets.") + kOffsets[i].name + " = " + std::to_string(kOffsets[i].offset) + "; ";
  }
  return binding::compileMaker(env, "'use strict'; (function () { var o = {}; if (" +
                                        binding::inheritedTest(names, kOffsetCount + 2) + ") return null; " + sets +
                                        "o.offsets = offsets; return o; })");
}
