/*
 * Turns text into bools, integers and floating-point values, and doubles back into their shortest
 * text. to<T> picks one of three parsers at compile time. Each skips leading whitespace, consumes
 * the longest value it recognises and then insists that only whitespace is left, so a partial
 * match such as "12" in "12a" ends as a trailing error. Errors leave through fail(), which throws,
 * so the parsers carry on without checking for failure.
 */
#include "core/conv.h"

#include <double-conversion/double-conversion.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tarn::core {
namespace {

enum class Code {
  kEmptyInput,
  kNoDigits,
  kBoolOverflow,
  kBoolInvalid,
  kNonDigit,
  kInvalidLeadingChar,
  kPositiveOverflow,
  kNegativeOverflow,
  kFloatError,
  kTrailing,
};

const char* describe(Code code) {
  switch (code) {
    case Code::kEmptyInput:
      return "Empty input string";
    case Code::kNoDigits:
      return "No digits found in input string";
    case Code::kBoolOverflow:
      return "Integer overflow when parsing bool (must be 0 or 1)";
    case Code::kBoolInvalid:
      return "Invalid value for bool";
    case Code::kNonDigit:
      return "Non-digit character found";
    case Code::kInvalidLeadingChar:
      return "Invalid leading character";
    case Code::kPositiveOverflow:
      return "Overflow during conversion";
    case Code::kNegativeOverflow:
      return "Negative overflow during conversion";
    case Code::kFloatError:
      return "Unable to convert string to floating point value";
    case Code::kTrailing:
      return "Non-whitespace character found after end of conversion";
  }
  // Reached only for a value outside the enumerators; the switch has no default, which lets a
  // compiler warn when a new code lacks its text.
  return "Conversion error";
}

// `input` is the whole text for a parse error and what follows the value for a trailing error.
[[noreturn]] void fail(Code code, std::string_view input) {
  std::string text = describe(code);
  // Only a truly empty text gets the bare reason; one made of blanks is quoted, so the message
  // shows what was there.
  if (code == Code::kEmptyInput && input.empty()) throw ConversionError(text);
  text += ": \"";
  text.append(input.data(), input.size());
  text += '"';
  throw ConversionError(text);
}

// The C locale's isspace, without a locale lookup.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Skips leading whitespace; throws when nothing else is left.
const char* skip_space(const char* b, const char* e, std::string_view input) {
  while (b < e && is_space(*b)) ++b;
  if (b == e) fail(Code::kEmptyInput, input);
  return b;
}

void expect_only_space(const char* b, const char* e) {
  for (const char* p = b; p < e; ++p) {
    // Quotes from `b`, not from the offending character, so blanks between the value and the junk
    // appear in the message too.
    if (!is_space(*p)) fail(Code::kTrailing, std::string_view(b, static_cast<size_t>(e - b)));
  }
}

// Case-insensitive match of `word` at `b`; advances past it on success.
bool match_word(const char*& b, const char* e, std::string_view word) {
  // `word` must be lower case, as only the input is folded. No word boundary is checked:
  // "yesterday" matches "yes", and the caller's trailing check then rejects "terday".
  if (static_cast<size_t>(e - b) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(b[i]) != word[i]) return false;
  }
  b += word.size();
  return true;
}

bool parse_bool(std::string_view input) {
  const char* b = input.data();
  const char* e = b + input.size();
  b = skip_space(b, e, input);
  bool result = false;
  switch (lower(*b)) {
    case '0':
    case '1':
      // A run of zeros with at most one final one.
      for (; b < e && is_digit(*b); ++b) {
        // Once a 1 has been read, any further digit is an error: "001" ends as true, while "10"
        // fails at its 0 and "02" at its 2. A text starting with 2 never gets here and is reported
        // as invalid instead.
        if (result || (*b != '0' && *b != '1')) fail(Code::kBoolOverflow, input);
        result = *b == '1';
      }
      break;
    case 'y':
      result = true;
      // Accepts the full word or its first letter alone. For "yep" just the y is consumed, and
      // "ep" fails the trailing check. The n, t and f cases work the same way.
      if (!match_word(b, e, "yes")) ++b;
      break;
    case 'n':
      result = false;
      if (!match_word(b, e, "no")) ++b;
      break;
    case 't':
      result = true;
      if (!match_word(b, e, "true")) ++b;
      break;
    case 'f':
      result = false;
      if (!match_word(b, e, "false")) ++b;
      break;
    case 'o':
      // "on" and "off" share their first letter, so a lone "o" has no meaning and is refused.
      if (match_word(b, e, "on")) {
        result = true;
      } else if (match_word(b, e, "off")) {
        result = false;
      } else {
        fail(Code::kBoolInvalid, input);
      }
      break;
    default:
      fail(Code::kBoolInvalid, input);
  }
  expect_only_space(b, e);
  return result;
}

template <class T>
T parse_integer(std::string_view input) {
  using U = std::make_unsigned_t<T>;
  const char* b = input.data();
  const char* e = b + input.size();
  b = skip_space(b, e, input);

  bool negative = false;
  // Unsigned types skip the sign handling, so "-1" or "+5" fails at the digit test below with
  // "Non-digit character found".
  if constexpr (std::is_signed_v<T>) {
    if (*b == '-') {
      negative = true;
      ++b;
    } else if (*b == '+') {
      ++b;
    } else if (!is_digit(*b)) {
      fail(Code::kInvalidLeadingChar, input);
    }
    // A lone sign leaves nothing to read; the digit test below would otherwise look past the end
    // of the text.
    if (b == e) fail(Code::kNoDigits, input);
  }
  if (!is_digit(*b)) fail(Code::kNonDigit, input);

  U value = 0;
  constexpr U kMax = std::numeric_limits<U>::max();
  for (; b < e && is_digit(*b); ++b) {
    const U digit = static_cast<U>(*b - '0');
    // Tests before multiplying, so the arithmetic can't wrap. For unsigned char, 25 followed by 5
    // passes because (255 - 5) / 10 is 25, while 25 followed by 6 fails because 249 / 10 is 24.
    if (value > (kMax - digit) / 10) {
      fail(negative ? Code::kNegativeOverflow : Code::kPositiveOverflow, input);
    }
    value = static_cast<U>(value * 10 + digit);
  }

  // The value's range is checked before what follows it, as the digits are read first.
  T result = static_cast<T>(value);
  // The digits were gathered as an unsigned magnitude, which reaches further than T. For signed
  // char, 200 passes the loop and is refused here.
  if constexpr (std::is_signed_v<T>) {
    constexpr U kLimit = static_cast<U>(std::numeric_limits<T>::max());
    if (negative) {
      // The negative side reaches one further: for signed char a magnitude of 128 gives -128, and
      // 129 fails.
      if (value > kLimit + 1) fail(Code::kNegativeOverflow, input);
      result = static_cast<T>(U(0) - value);  // two's complement, well defined for kLimit + 1
    } else if (value > kLimit) {
      fail(Code::kPositiveOverflow, input);
    }
  }
  expect_only_space(b, e);
  return result;
}

template <class T>
T parse_floating(std::string_view input) {
  using double_conversion::StringToDoubleConverter;
  if (input.empty()) fail(Code::kEmptyInput, input);
  // NaN is the converter's answer for junk, and with null symbols it knows neither infinity nor
  // NaN in text. A NaN result therefore means that the text was rejected, not that it said "nan".
  static const StringToDoubleConverter converter(
      StringToDoubleConverter::ALLOW_TRAILING_JUNK | StringToDoubleConverter::ALLOW_LEADING_SPACES,
      0.0, std::numeric_limits<double>::quiet_NaN(), nullptr, nullptr);

  const char* const begin = input.data();
  const char* const end = begin + input.size();
  // The converter takes an int length. Text past the clamp is still covered by the trailing check,
  // which runs to the real `end`.
  const int size = static_cast<int>(std::min<size_t>(input.size(), INT32_MAX));
  int length = 0;
  T result;
  if constexpr (std::is_same_v<T, float>) {
    // Parsing straight to float rounds once; going through double could round twice and give a
    // neighbouring value.
    result = converter.StringToFloat(begin, size, &length);
  } else {
    result = converter.StringToDouble(begin, size, &length);
  }

  if (!std::isnan(result)) {
    // A text of blanks yields the converter's empty value 0.0 with the blanks counted as consumed.
    // A real zero ends in a digit or a point, so the last consumed character tells them apart.
    if (length == 0 || (result == 0 && is_space(begin[length - 1]))) {
      fail(Code::kEmptyInput, input);
    }
    // A dangling exponent ("12e", "12e-") is consumed by the converter; give it back so the
    // trailing check rejects it.
    if (length >= 2) {
      const char* suffix = begin + length - 1;
      // With a count of 4 for "12e-", the sign brings it to 3 and the e to 2, so "e-" is reported
      // as trailing. A complete exponent ends in a digit and is left alone.
      if (*suffix == '-' || *suffix == '+') {
        --suffix;
        --length;
      }
      if (*suffix == 'e' || *suffix == 'E') --length;
    }
    expect_only_space(begin + length, end);
    return result;
  }

  // The converter rejected the text: accept the special values it does not know.
  const char* b = begin;
  while (b < end && is_space(*b)) ++b;
  if (b == end) fail(Code::kEmptyInput, input);
  bool negative = false;
  if (*b == '-') {
    negative = true;
    if (++b == end) fail(Code::kFloatError, input);
  }
  T special = 0;
  // The longer word goes first: matching "inf" in "infinity" would leave "inity" behind as a
  // trailing error. A leading plus isn't skipped, so "+inf" matches nothing.
  if (match_word(b, end, "infinity") || match_word(b, end, "inf")) {
    special = std::numeric_limits<T>::infinity();
  } else if (match_word(b, end, "nan")) {
    special = std::numeric_limits<T>::quiet_NaN();
  } else {
    fail(Code::kFloatError, input);
  }
  expect_only_space(b, end);
  return negative ? -special : special;
}

}  // namespace

template <class T>
T to(std::string_view text) {
  if constexpr (std::is_same_v<T, bool>) {
    return parse_bool(text);
  } else if constexpr (std::is_floating_point_v<T>) {
    return parse_floating<T>(text);
  } else {
    return parse_integer<T>(text);
  }
}

// The template's body is visible only here, so a type without a line in this list fails to link.
// The character types are read as numbers too: to<char>("65") gives the character with code 65.
template bool to<bool>(std::string_view);
template char to<char>(std::string_view);
template signed char to<signed char>(std::string_view);
template unsigned char to<unsigned char>(std::string_view);
template short to<short>(std::string_view);
template unsigned short to<unsigned short>(std::string_view);
template int to<int>(std::string_view);
template unsigned int to<unsigned int>(std::string_view);
template long to<long>(std::string_view);
template unsigned long to<unsigned long>(std::string_view);
template long long to<long long>(std::string_view);
template unsigned long long to<unsigned long long>(std::string_view);
template float to<float>(std::string_view);
template double to<double>(std::string_view);

fbstring shortest_text(double value) {
  using double_conversion::DoubleToStringConverter;
  // Without flags, whole numbers get no ".0", exponents get no plus sign, and negative zero keeps
  // its sign as "-0". The last two arguments matter only for precision mode, which isn't used
  // here.
  static const DoubleToStringConverter converter(DoubleToStringConverter::NO_FLAGS, "Infinity",
                                                 "NaN", 'E', -6, 21, 6, 1);
  char buffer[64];
  double_conversion::StringBuilder builder(buffer, sizeof(buffer));
  converter.ToShortest(value, &builder);
  // The length has to be read before Finalize(), which closes the builder.
  const int length = builder.position();
  return fbstring(builder.Finalize(), static_cast<size_t>(length));
}

}  // namespace tarn::core
