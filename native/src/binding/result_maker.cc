#include "binding/result_maker.h"

#include <charconv>

#include "binding/exceptions.h"
#include "binding/values.h"

namespace binding {

namespace {

std::size_t argumentCount(const ResultShape& shape) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < shape.count; ++i) {
    const ResultProperty& property = shape.properties[i];
    if (property.from == ResultProperty::From::argument) ++count;
    if (property.from == ResultProperty::From::object) count += argumentCount(*property.object);
  }
  return count;
}

// The maker's source text, built by appending: a stream would bring the
// C++ locale machinery into the binary, half of its size.
class Source {
 public:
  Source& operator<<(const char* text) {
    text_ += text;
    return *this;
  }
  Source& operator<<(std::size_t value) {
    char digits[24];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// `|| 'name' in o` for every name of the shape and of its nested shapes:
// every fresh object inherits from the same prototype.
void inheritedTest(const ResultShape& shape, Source& out) {
  for (std::size_t i = 0; i < shape.count; ++i) {
    const ResultProperty& property = shape.properties[i];
    out << " || '" << property.name << "' in o0";
    if (property.from == ResultProperty::From::object) inheritedTest(*property.object, out);
  }
}

// The assignments of one object, `o<depth>`, in property order, as the
// native sets do them.
void assignments(const ResultShape& shape, std::size_t depth, std::size_t& argument, Source& out) {
  for (std::size_t i = 0; i < shape.count; ++i) {
    const ResultProperty& property = shape.properties[i];
    switch (property.from) {
      case ResultProperty::From::argument: out << "o" << depth << "." << property.name << " = a" << argument++; break;
      case ResultProperty::From::number: out << "o" << depth << "." << property.name << " = " << property.number; break;
      case ResultProperty::From::object:
        out << "var o" << depth + 1 << " = {}; ";
        assignments(*property.object, depth + 1, argument, out);
        out << "o" << depth << "." << property.name << " = o" << depth + 1;
        break;
    }
    out << "; ";
  }
}

std::string makerSource(const ResultShape& shape) {
  Source out;
  out << "'use strict'; (function (";
  std::size_t arguments = argumentCount(shape);
  for (std::size_t i = 0; i < arguments; ++i) out << (i ? ", a" : "a") << i;
  out << ") { var o0 = {}; if (false";
  inheritedTest(shape, out);
  out << ") return null; ";
  std::size_t argument = 0;
  assignments(shape, 0, argument, out);
  out << "return o0; })";
  return out.take();
}

// Compiles and runs the source once; empty, with nothing left pending, when
// the host will not.
Napi::FunctionReference compile(Napi::Env env, const std::string& source) {
  napi_value script;
  napi_value made;
  napi_valuetype type;
  if (napi_create_string_utf8(env, source.data(), source.size(), &script) == napi_ok &&
      napi_run_script(env, script, &made) == napi_ok && napi_typeof(env, made, &type) == napi_ok &&
      type == napi_function)
    return Napi::Persistent(Napi::Function(env, made));
  // Without it the results are only slower to make.
  takePendingException(env);
  return Napi::FunctionReference();
}

}  // namespace

ResultMaker::ResultMaker(Napi::Env env, const ResultShape& shape)
    : shape_(shape), arguments_(argumentCount(shape)), maker_(compile(env, makerSource(shape))) {}

Napi::Value ResultMaker::make(Napi::Env env, const napi_value* values) const {
  if (!maker_.IsEmpty()) {
    napi_value function;
    napi_value receiver;
    napi_value made;
    napi_valuetype type;
    if (napi_get_reference_value(env, maker_, &function) != napi_ok || napi_get_undefined(env, &receiver) != napi_ok ||
        napi_call_function(env, receiver, function, arguments_, values, &made) != napi_ok ||
        napi_typeof(env, made, &type) != napi_ok) {
      Napi::Error::New(env).ThrowAsJavaScriptException();
      return Napi::Value();
    }
    if (type == napi_object) return Napi::Value(env, made);
    // null: a name is inherited, so the sets must run as [[Set]] does natively.
  }
  return setNatively(env, shape_, values);
}

Napi::Value ResultMaker::setNatively(Napi::Env env, const ResultShape& shape, const napi_value*& values) const {
  Napi::Object result = Napi::Object::New(env);
  if (result.IsEmpty()) {
    values += argumentCount(shape);  // the error is pending and the call throws; later values keep their places
    return Napi::Value();
  }
  for (std::size_t i = 0; i < shape.count; ++i) {
    const ResultProperty& property = shape.properties[i];
    Napi::Value value;
    switch (property.from) {
      case ResultProperty::From::argument: value = Napi::Value(env, *values++); break;
      case ResultProperty::From::number: value = number(env, static_cast<double>(property.number)); break;
      case ResultProperty::From::object: value = setNatively(env, *property.object, values); break;
    }
    setProperty(result, property.name, value);
  }
  return result;
}

}  // namespace binding
