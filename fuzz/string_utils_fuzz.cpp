// UTF-8 and wide text: the input as UTF-8 through string_to_wide, and as wchar_t units through
// wide_to_string. Only utfcpp's exceptions may escape, and whatever converts must convert back
// to exactly the input.
#include <utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/string_utils.h"
#include "fuzz/fuzz_check.h"

namespace su = tarn::core::string_utils;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tarn::fbstring text(reinterpret_cast<const char*>(data), size);
  try {
    const std::wstring wide = su::string_to_wide(text);
    FUZZ_CHECK(wide.size() <= text.size());
    FUZZ_CHECK(su::wide_to_string(wide) == text);
  } catch (const utf8::exception&) {
  }

  std::wstring units(size / sizeof(wchar_t), L'\0');
  std::memcpy(units.data(), data, units.size() * sizeof(wchar_t));
  try {
    const tarn::fbstring encoded = su::wide_to_string(units);
    FUZZ_CHECK(su::string_to_wide(encoded) == units);
  } catch (const utf8::exception&) {
  }
  return 0;
}
