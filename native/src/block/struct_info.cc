/*
 * Serves the block's size and field offsets to JavaScript from constant tables. The field table
 * becomes a list of number properties, nested as one object in the outer shape. Init builds a
 * maker from that shape for the environment, and later calls only run it, so init must come first.
 */
#include "block/struct_info.h"

#include <array>
#include <cstddef>
#include <utility>

#include "binding/env_state.h"
#include "binding/result_maker.h"
#include "block/fields.h"

namespace {

using binding::ResultProperty;
using From = ResultProperty::From;

// The fields in block order, under their record names.
template <std::size_t... I>
constexpr std::array<ResultProperty, sizeof...(I)> offsetProperties(std::index_sequence<I...>) {
  return {{{block::kFields[I].record, From::number, block::kFields[I].offset, nullptr}...}};
}

constexpr auto kOffsets = offsetProperties(std::make_index_sequence<block::kFieldCount>());

// Holds a pointer into kOffsets, not a copy, so that array must live as long as the shape.
const binding::ResultShape kOffsetsShape = {kOffsets.data(), kOffsets.size()};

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

// The second env is passed on to StructInfoState's constructor.
void initStructInfo(Napi::Env env) { binding::addEnvState<StructInfoState>(env, env); }

Napi::Value getStructInfo(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return binding::envState<StructInfoState>(env).maker.make(env, nullptr);
}
