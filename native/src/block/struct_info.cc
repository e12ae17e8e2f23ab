#include "block/struct_info.h"

#include "binding/env_state.h"
#include "binding/result_maker.h"
#include "layout/block_layout.h"

namespace {

using binding::ResultProperty;
using From = ResultProperty::From;

constexpr ResultProperty offsetProperty(const char* name, std::size_t offset) {
  return {name, From::number, offset, nullptr};
}

#define SHR_OFFSET(member) offsetProperty(#member, offsetof(GameShrBlock, member))

// The fields in block order, under their record names.
const ResultProperty kOffsets[] = {
    SHR_OFFSET(szAuthKey),    SHR_OFFSET(szIP),          SHR_OFFSET(szPort),     SHR_OFFSET(szAuthCom),
    SHR_OFFSET(iExtendParam), SHR_OFFSET(szExtendParam), SHR_OFFSET(szWebParam), SHR_OFFSET(szPlistParam),
};

#undef SHR_OFFSET

const binding::ResultShape kOffsetsShape = {kOffsets, sizeof(kOffsets) / sizeof(kOffsets[0])};

const ResultProperty kInfo[] = {
    {"structSize", From::number, sizeof(GameShrBlock), nullptr},
    {"offsets", From::object, 0, &kOffsetsShape},
};

const binding::ResultShape kInfoShape = {kInfo, sizeof(kInfo) / sizeof(kInfo[0])};

struct StructInfoState : binding::EnvState {
  explicit StructInfoState(Napi::Env env) : maker(env, kInfoShape) {}
  binding::ResultMaker maker;
};

}  // namespace

void initStructInfo(Napi::Env env) { binding::addEnvState<StructInfoState>(env, env); }

Napi::Value getStructInfo(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return binding::envState<StructInfoState>(env).maker.make(env, nullptr);
}
