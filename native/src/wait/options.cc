#include "wait/options.h"

#include <cmath>
#include <limits>

#include "binding/args.h"
#include "binding/debug_log.h"
#include "wait/abort_signal.h"

namespace {

// The line for a part of the call it ignores: `call: what why`.
void logIgnored(const std::string& call, const char* what, const char* why, const char* more = "",
                const char* last = "") {
  if (!binding::debugLogOn) return;
  std::string line = call;
  binding::writeDebugLine(line.append(": ").append(what).append(why).append(more).append(last));
}

// A count of milliseconds as the waits read one: ToUint32 of a number,
// except that +Infinity means no limit (its ToUint32 is 0), as -1 does.
// Anything else but undefined is ignored, and a number that is not finite
// otherwise reads as 0: each says so.
uint32_t milliseconds(Napi::Value value, const char* what, uint32_t otherwise, const std::string& call) {
  napi_valuetype type = value.Type();
  if (type == napi_undefined) return otherwise;
  if (type != napi_number) {
    logIgnored(call, what, " ignored: ", binding::typeName(type), ", not a number");
    return otherwise;
  }
  double ms = value.As<Napi::Number>().DoubleValue();
  if (ms == std::numeric_limits<double>::infinity()) return platform::kWaitForever;
  if (!std::isfinite(ms))
    logIgnored(call, what, " read as 0: ", std::isnan(ms) ? "NaN" : "-Infinity", " is not a finite number");
  return value.As<Napi::Number>().Uint32Value();
}

// The option's value, read as user code reads it; empty when it threw.
Napi::Value option(Napi::Env env, Napi::Value options, const char* name) {
  napi_value value;
  if (!binding::getProperty(env, options, name, value)) return Napi::Value();
  return Napi::Value(env, value);
}

// A boolean option; any other value but undefined is ignored, and says so.
// False when its getter threw.
bool readFlag(Napi::Env env, Napi::Value options, const char* name, const std::string& call, bool& flag) {
  Napi::Value value = option(env, options, name);
  if (value.IsEmpty()) return false;
  napi_valuetype type = value.Type();
  if (type == napi_boolean) flag = value.As<Napi::Boolean>().Value();
  else if (type != napi_undefined) logIgnored(call, name, " ignored: ", binding::typeName(type), ", not a boolean");
  return true;
}

bool readSignal(Napi::Env env, Napi::Value signal, const std::string& call, WaitOptions& options) {
  if (signal.Type() == napi_undefined) return true;
  switch (testSignal(env, signal)) {
    case SignalTest::threw: return false;
    case SignalTest::other:
      logIgnored(call, "signal", " ignored: ", binding::typeName(signal.Type()), ", not an AbortSignal");
      return true;
    case SignalTest::signal: break;
  }
  napi_value aborted;
  if (!binding::getProperty(env, signal, "aborted", aborted)) return false;
  options.signal = signal.As<Napi::Object>();
  options.aborted = Napi::Value(env, aborted).ToBoolean().UnwrapOr(Napi::Boolean::New(env, false)).Value();
  return !env.IsExceptionPending();
}

}  // namespace

bool readWaitOptions(const Napi::CallbackInfo& info, std::size_t pos, bool byName, const std::string& call,
                     WaitOptions& options) {
  Napi::Env env = info.Env();
  options.timeoutMs =
      info.Length() > pos ? milliseconds(info[pos], "timeoutMs", platform::kWaitForever, call) : platform::kWaitForever;
  if (info.Length() <= pos + 1 || info[pos + 1].Type() == napi_undefined) return !env.IsExceptionPending();
  Napi::Value given = info[pos + 1];
  if (!binding::isObject(given)) {
    logIgnored(call, "options", " ignored: ", binding::typeName(given.Type()), ", not an options object");
    return !env.IsExceptionPending();
  }
  switch (testSignal(env, given)) {
    case SignalTest::threw: return false;
    case SignalTest::signal:
      logIgnored(call, "options", " ignored: an AbortSignal, not an options object; its place is { signal }");
      return true;
    case SignalTest::other: break;
  }
  Napi::Value signal = option(env, given, "signal");
  if (signal.IsEmpty() || !readSignal(env, signal, call, options)) return false;
  if (!readFlag(env, given, "tree", call, options.tree) || !readFlag(env, given, "details", call, options.details))
    return false;
  if (!byName) return true;
  Napi::Value startTimeout = option(env, given, "startTimeoutMs");
  if (startTimeout.IsEmpty()) return false;
  options.startTimeoutMs = milliseconds(startTimeout, "startTimeoutMs", 0, call);
  return !env.IsExceptionPending();
}
