// Fresh result objects of a fixed shape, made by a small JavaScript
// function (a maker) compiled once per environment: a plain assignment costs
// a fraction of a napi_set_named_property. The maker is strict and looks up
// no global, so user code that replaces globals cannot change it, and a
// stack frame never hands it out. It makes `{}` and assigns ([[Set]], as the
// native sets do) only when that fresh object inherits none of the shape's
// names: then no setter or read-only property takes part, and nothing but
// the maker's own code runs. Otherwise, or when the host would not compile
// it, the same shape is set natively, property by property. Both ways are
// made from the one description, so they cannot drift apart.
#ifndef SHAREDMEM_ADDON_BINDING_RESULT_MAKER_H
#define SHAREDMEM_ADDON_BINDING_RESULT_MAKER_H

#include <napi.h>

#include <cstddef>
#include <string>

namespace binding {

struct ResultShape;

// One property of a result, in the order it is set.
struct ResultProperty {
  enum class From { argument, number, object };
  const char* name;
  From from;
  std::size_t number;         // From::number: the value itself (a size or an offset)
  const ResultShape* object;  // From::object: a fresh object of that shape
};

// A result object: its properties, in order. Each From::argument property
// takes the next of the values given to make(), depth first.
struct ResultShape {
  const ResultProperty* properties;
  std::size_t count;
};

class ResultMaker {
 public:
  // Compiles the shape's maker in the environment; without it the results
  // are set natively.
  ResultMaker(Napi::Env env, const ResultShape& shape);

  // A fresh result with the values; empty, with the error pending, when the
  // host could not make it.
  Napi::Value make(Napi::Env env, const napi_value* values) const;

 private:
  Napi::Value setNatively(Napi::Env env, const ResultShape& shape, const napi_value*& values) const;

  const ResultShape& shape_;
  std::size_t arguments_;
  Napi::FunctionReference maker_;
};

}  // namespace binding

#endif
