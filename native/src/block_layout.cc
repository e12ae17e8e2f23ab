/*
 * Answers getStructInfo by building a result object and a nested offsets object property by
 * property on each call, with numbers the compiler takes from GameShrBlock itself.
 */
#include "block_layout.h"

#include "sharedmem_addon.h"

// getStructInfo: the block's size and field offsets, as fresh objects.
Napi::Value getStructInfo(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // Keys are the struct's member names, not the property names readGameShr uses: szIP here is ip
  // there. A member added to the block needs its own row to be listed.
  static const struct {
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
  Napi::Object result = Napi::Object::New(env);
  binding::setProperty(result, "structSize", binding::number(env, sizeof(GameShrBlock)));
  Napi::Object offsets = Napi::Object::New(env);
  for (const auto& field : kOffsets) binding::setProperty(offsets, field.name, binding::number(env, field.offset));
  binding::setProperty(result, "offsets", offsets);
  return result;
}
