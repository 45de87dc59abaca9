// Text and array types of the core library, and text-to-number conversions with strict rules.
// Everything here is stateless and safe to call from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

/// UTF-8 text of the core library and the configuration code.
using fbstring = std::string;

/// Growable array of the core library and the configuration code.
template <class T>
using fbvector = std::vector<T>;

namespace core {

/// Thrown by `to<T>` when the text is not a valid value of `T`.
class ConversionError : public std::range_error {
 public:
  using std::range_error::range_error;
};

/// Converts text to a value. Leading whitespace is skipped; after the value only whitespace may
/// follow. Supported `T`: bool, all standard integer widths (signed and unsigned), float, double.
///
///   to<bool>("yes") == true      to<bool>("01") == true     to<bool>("10")   -> throws
///   to<int>(" -42 ") == -42      to<unsigned>("+5") -> throws (no sign for unsigned types)
///   to<unsigned char>("255") == 255                          to<unsigned char>("256") -> throws
///   to<float>("1E+3") == 1000    to<float>("-Infinity") == -inf     to<float>("+inf") -> throws
///
/// Throws ConversionError with a text naming the reason and quoting the text, or for a trailing
/// fault what follows the value: to<int>("x") -> `Invalid leading character: "x"`,
/// to<int>("12 a") -> `Non-whitespace character found after end of conversion: " a"`; an empty
/// text gives just "Empty input string".
template <class T>
T to(std::string_view text);

/// Shortest decimal text that reads back to the same double: plain notation for decimal
/// exponents -6..20, "E" exponents outside that, "Infinity", "-Infinity" and "NaN".
///   0.1f -> "0.10000000149011612"   2.0 -> "2"   1e-7 -> "1E-7"   1e21 -> "1E21"
fbstring shortest_text(double value);

/// Same as `shortest_text` for a float widened to double (the settings maps' float form).
inline fbstring shortest_text(float value) { return shortest_text(static_cast<double>(value)); }

}  // namespace core
}  // namespace tarn
