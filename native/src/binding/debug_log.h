// The module's debug log, in the form of Node's util.debuglog: on when
// NODE_DEBUG names the module as Node reads it (a list of names, any letter
// case, '*' standing for any text), read once when the module loads. A line
// says which call failed or gave its fallback, what a write left out, or how
// a wait settled: the call, the name, the step or the property, and the
// system's error. It never holds a field's contents.
#ifndef SHAREDMEM_ADDON_BINDING_DEBUG_LOG_H
#define SHAREDMEM_ADDON_BINDING_DEBUG_LOG_H

#include <string>

#include "platform.h"

namespace binding {

// Set once at load; a call that finds it off does nothing more.
extern const bool debugLogOn;

// Writes "SHAREDMEM_ADDON <pid>: " and the text as one line to stderr.
void writeDebugLine(const std::string& text);

// The name as a JSON string: quotes, backslashes and control characters
// escaped, so no name can break or forge a line. A name of more than 200
// bytes shows its first 200 (to a character's start), then "... (N bytes
// in all)".
std::string quotedName(const std::string& name);

// "step failed: error N: the system's text", or the step alone when it is
// a refusal of the module's own.
std::string failureText(const platform::Failure& failure);

// The call's line when a call on a name fails: `call "name": why`.
void writeFailureLine(const char* call, const std::string& name, const std::string& why);

inline void logFailure(const char* call, const std::string& name, const platform::Failure& failure) {
  if (debugLogOn) writeFailureLine(call, name, failureText(failure));
}

inline void logFailure(const char* call, const std::string& name, const char* why) {
  if (debugLogOn) writeFailureLine(call, name, why);
}

// Why readGameShr, isGameShrCleared, zeroGameShr and closeGameShr give their
// fallback for a name.
inline constexpr char kNotHeld[] = "no block held under this name";

}  // namespace binding

#endif
