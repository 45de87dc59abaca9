// Text conversions: the input through to<T> for every supported T. Only ConversionError may
// escape; the integer types must accept exactly the values of the widest type of the same
// signedness that fit them, and a converted double must read back from its shortest text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "core/conv.h"
#include "fuzz/fuzz_check.h"

using tarn::core::ConversionError;
using tarn::core::to;

namespace {

template <class T>
std::optional<T> try_to(std::string_view text) {
  try {
    return to<T>(text);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

// An integer type accepts a text exactly when the widest type of its signedness does and the
// value fits; and the decimal text of an accepted value converts back to it.
template <class T, class Wide>
void check_integer(std::string_view text, const std::optional<Wide>& wide) {
  const std::optional<T> value = try_to<T>(text);
  const bool fits = wide && *wide >= static_cast<Wide>(std::numeric_limits<T>::min()) &&
                    *wide <= static_cast<Wide>(std::numeric_limits<T>::max());
  FUZZ_CHECK(value.has_value() == fits);
  if (value) {
    FUZZ_CHECK(static_cast<Wide>(*value) == *wide);
    FUZZ_CHECK(to<T>(std::to_string(static_cast<Wide>(*value))) == *value);
  }
}

bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try_to<bool>(text);

  const std::optional<long long> wide_signed = try_to<long long>(text);
  const std::optional<unsigned long long> wide_unsigned = try_to<unsigned long long>(text);
  check_integer<signed char>(text, wide_signed);
  check_integer<short>(text, wide_signed);
  check_integer<int>(text, wide_signed);
  check_integer<long>(text, wide_signed);
  check_integer<long long>(text, wide_signed);
  check_integer<unsigned char>(text, wide_unsigned);
  check_integer<unsigned short>(text, wide_unsigned);
  check_integer<unsigned int>(text, wide_unsigned);
  check_integer<unsigned long>(text, wide_unsigned);
  check_integer<unsigned long long>(text, wide_unsigned);
  if (std::numeric_limits<char>::is_signed) {
    check_integer<char>(text, wide_signed);
  } else {
    check_integer<char>(text, wide_unsigned);
  }

  if (const std::optional<double> value = try_to<double>(text)) {
    FUZZ_CHECK(same_double(to<double>(tarn::core::shortest_text(*value)), *value));
  }
  if (const std::optional<float> value = try_to<float>(text)) {
    // The float form widens to double; its text must read back to the same float.
    const tarn::fbstring shortest = tarn::core::shortest_text(*value);
    FUZZ_CHECK(same_double(to<float>(shortest), *value));
  }
  return 0;
}
