// Core JSON: the input as a document through Load, then every value of the result through its
// accessors and ToString. Only the documented number exceptions may escape Load; copies,
// self-assignment and moves must keep the tree unchanged.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/json.h"
#include "fuzz/fuzz_check.h"

using tarn::core::json::JSON;

namespace {

// A text form of the whole tree, built only through the public accessors, to compare trees.
void describe(const JSON& value, int depth, std::string& out) {
  FUZZ_CHECK(depth <= JSON::kMaxDepth + 1);
  bool ok = true;
  const std::string text = value.ToString(ok);
  FUZZ_CHECK(ok == (value.kind() == JSON::Kind::String));
  FUZZ_CHECK(ok || text.empty());
  FUZZ_CHECK((value.AsString() != nullptr) == (value.kind() == JSON::Kind::String));
  out += std::to_string(static_cast<int>(value.kind()));
  out += ':';
  switch (value.kind()) {
    case JSON::Kind::String:
      FUZZ_CHECK(text.size() >= value.AsString()->size());
      out += std::to_string(text.size()) + ':' + text;
      break;
    case JSON::Kind::Int:
      out += std::to_string(value.ToInt(ok));
      FUZZ_CHECK(ok);
      break;
    case JSON::Kind::Float:
      out += std::to_string(value.ToFloat(ok));
      FUZZ_CHECK(ok);
      break;
    case JSON::Kind::Bool:
      out += value.ToBool(ok) ? "t" : "f";
      FUZZ_CHECK(ok);
      break;
    case JSON::Kind::Array:
      FUZZ_CHECK(value.AsArray() != nullptr);
      for (const JSON& element : *value.AsArray()) describe(element, depth + 1, out);
      out += ']';
      break;
    case JSON::Kind::Object:
      FUZZ_CHECK(value.AsObject() != nullptr);
      for (const auto& [key, member] : *value.AsObject()) {
        out += std::to_string(key.size()) + ':' + key;
        describe(member, depth + 1, out);
      }
      out += '}';
      break;
    case JSON::Kind::Null:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Load reports each syntax error on standard error: silence it, the findings are crashes.
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  JSON value;
  try {
    value = JSON::Load(text);
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  }
  std::string original;
  describe(value, 0, original);

  JSON copy(value);
  std::string copied;
  describe(copy, 0, copied);
  FUZZ_CHECK(copied == original);

  const JSON& same = copy;
  copy = same;  // assigning a value to itself
  if (const JSON::ArrayStorage* elements = copy.AsArray(); elements && !elements->empty()) {
    copy = elements->front();  // assigning a value it contains
  } else if (const JSON::ObjectStorage* members = copy.AsObject(); members && !members->empty()) {
    copy = members->begin()->second;
  }

  JSON moved(std::move(value));
  FUZZ_CHECK(value.kind() == JSON::Kind::Null);
  std::string after_move;
  describe(moved, 0, after_move);
  FUZZ_CHECK(after_move == original);
  return 0;
}
