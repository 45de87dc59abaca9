/*
 * Text goes through to<T> and must give the exact value or a ConversionError whose message names
 * the cause, and shortest_text turns numbers back into text. The cases are tables, with
 * SCOPED_TRACE naming the text that failed. White space around a value is accepted, while other
 * text after it is an error. The last test joins both directions by reading back what
 * shortest_text wrote.
 */
#include "core/conv.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

// A digit run is zeros with at most one final 1, so "001" is true but "10" and "11" are refused.
// Words count only as a single letter or in full, in either case; "o" alone could start both on
// and off.
TEST(Conv, BoolAcceptsDigitRunsAndWords) {
  struct Row {
    const char* text;
    bool value;
  };
  const Row rows[] = {
      {"0", false},   {"1", true},    {"00", false},  {"01", true},     {"001", true},
      {"yes", true},  {"YES", true},  {"y", true},    {"no", false},    {"N", false},
      {"true", true}, {"TrUe", true}, {"t", true},    {"false", false}, {"F", false},
      {"on", true},   {"ON", true},   {"off", false}, {"  1  ", true},  {"\ttrue\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to<bool>(row.text), row.value);
  }
  for (const char* bad : {"", "   ", "10", "11", "2", "ye", "tr", "o", "of", "x", "1 0", "true!"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(to<bool>(bad), ConversionError);
  }
}

TEST(Conv, IntegersFollowTheirTypesRange) {
  EXPECT_EQ(to<int>("42"), 42);
  EXPECT_EQ(to<int>(" -42 "), -42);
  EXPECT_EQ(to<int>("+7"), 7);
  EXPECT_EQ(to<int>("007"), 7);
  // The smallest int has no positive counterpart, so it can't be read as 2147483648 and then
  // negated in an int.
  EXPECT_EQ(to<int>("-2147483648"), std::numeric_limits<int>::min());
  EXPECT_EQ(to<int>("2147483647"), std::numeric_limits<int>::max());
  EXPECT_EQ(to<unsigned int>("4294967295"), 4294967295u);
  EXPECT_EQ(to<unsigned char>("255"), 255);
  EXPECT_EQ(to<signed char>("-128"), -128);
  EXPECT_EQ(to<long long>("-9223372036854775808"), std::numeric_limits<long long>::min());
  EXPECT_EQ(to<unsigned long long>("18446744073709551615"),
            std::numeric_limits<unsigned long long>::max());

  struct Bad {
    const char* text;
    const char* reason;
  };
  // The first problem met decides the reason: "3000000000x" overflows before the x matters, and
  // "0x10" ends as a number after the 0.
  const Bad ints[] = {
      {"2147483648", "Overflow during conversion"},
      {"-2147483649", "Negative overflow during conversion"},
      {"99999999999999999999", "Overflow during conversion"},
      {"-", "No digits found in input string"},
      {"+ 5", "Non-digit character found"},
      {"0x10", "Non-whitespace character found after end of conversion"},
      {"12a", "Non-whitespace character found after end of conversion"},
      {"", "Empty input string"},
      {" \t", "Empty input string"},
      {"abc", "Invalid leading character"},
      {"3000000000x", "Overflow during conversion"},
  };
  for (const Bad& row : ints) {
    SCOPED_TRACE(row.text);
    try {
      to<int>(row.text);
      ADD_FAILURE() << "accepted";
    } catch (const ConversionError& e) {
      // what() goes on to quote the text, so only its start is compared.
      EXPECT_EQ(std::string(e.what()).rfind(row.reason, 0), 0u) << e.what();
    }
  }
  // Unsigned types take no sign at all.
  for (const char* bad : {"+5", "-1", "-0", "256", "300"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(to<unsigned char>(bad), ConversionError);
  }
  EXPECT_THROW(to<unsigned int>("4294967296"), ConversionError);
  EXPECT_THROW(to<signed char>("128"), ConversionError);
}

TEST(Conv, ErrorDerivesFromRangeError) { EXPECT_THROW(to<int>("x"), std::range_error); }

// A failure in the value itself quotes the whole text; one after the value quotes only the rest,
// with its space: "12 a" gives " a". Overflow belongs to the first kind, and an empty text has
// nothing to quote.
TEST(Conv, ErrorTextQuotesTheTextOrWhatFollowsTheValue) {
  struct Row {
    const char* text;
    std::string (*convert)(const char*);
    const char* what;
  };
  // Lambdas without captures convert to the plain function pointer in Row; the text they return
  // only gives them one signature.
  const auto as_int = [](const char* t) { return std::to_string(to<int>(t)); };
  const auto as_unsigned = [](const char* t) { return std::to_string(to<unsigned>(t)); };
  const auto as_float = [](const char* t) { return std::to_string(to<float>(t)); };
  const auto as_bool = [](const char* t) { return std::to_string(to<bool>(t)); };
  const Row rows[] = {
      {"", as_int, "Empty input string"},
      {" ", as_int, "Empty input string: \" \""},
      {"abc", as_int, "Invalid leading character: \"abc\""},
      {"abc", as_unsigned, "Non-digit character found: \"abc\""},
      {"12 a", as_int, "Non-whitespace character found after end of conversion: \" a\""},
      {"1.5x", as_float, "Non-whitespace character found after end of conversion: \"x\""},
      {"true!", as_bool, "Non-whitespace character found after end of conversion: \"!\""},
      {"-3000000000 x", as_int, "Negative overflow during conversion: \"-3000000000 x\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      row.convert(row.text);
      ADD_FAILURE() << "accepted";
    } catch (const ConversionError& e) {
      EXPECT_STREQ(e.what(), row.what);
    }
  }
}

// Unlike integers, floats don't fail on range: 1e39 is beyond FLT_MAX and becomes infinity, and
// 1e-50 is below the smallest subnormal and becomes 0.
TEST(Conv, FloatsAcceptDecimalExponentAndSpecialForms) {
  struct Row {
    const char* text;
    float value;
  };
  const Row rows[] = {
      {"0", 0.0f},
      {"1.5", 1.5f},
      {".5", 0.5f},
      {"5.", 5.0f},
      {"1E+3", 1000.0f},
      {"-2.5e-1", -0.25f},
      {" 3 ", 3.0f},
      {"+4", 4.0f},
      {"0.10000000149011612", 0.1f},
      {"1e39", INFINITY},
      {"-1e39", -INFINITY},
      {"1e-50", 0.0f},
      {"Infinity", INFINITY},
      {"-Infinity", -INFINITY},
      {"inf", INFINITY},
      {"-INF", -INFINITY},
      {"  infinity  ", INFINITY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to<float>(row.text), row.value);
  }
  // NaN equals nothing, itself included, so it can't be a row of the table above.
  EXPECT_TRUE(std::isnan(to<float>("NaN")));
  EXPECT_TRUE(std::isnan(to<float>("nan")));
  EXPECT_TRUE(std::signbit(to<float>("-nan")));
  for (const char* bad :
       {"", "  ", "+inf", "infinit", "0x10", "12e", "123-", "1.5x", "-", "abc", "nanx", "1 2"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(to<float>(bad), ConversionError);
  }
}

TEST(Conv, ShortestTextReadsBackExactly) {
  struct Row {
    double value;
    const char* text;
  };
  // Plain notation is used for 1e-6 and for 1e20, while their neighbours 1e-7 and 1e21 switch to
  // an exponent. Negative zero keeps its sign.
  const Row rows[] = {
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {2.0, "2"},
      {2.5, "2.5"},
      {1e-6, "0.000001"},
      {1e-7, "1E-7"},
      {1e20, "100000000000000000000"},
      {1e21, "1E21"},
      {static_cast<double>(FLT_MAX), "3.4028234663852886E38"},
      {-0.0, "-0"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
      {NAN, "NaN"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(shortest_text(row.value), row.text);
  }
  // A float gets the digits of its double value, not the shorter 0.1 that would be enough to read
  // the float back.
  EXPECT_EQ(shortest_text(0.1f), "0.10000000149011612");
  for (float f : {0.1f, 1.0f / 3.0f, 1e-7f, 123456.789f, -FLT_MIN, FLT_MAX}) {
    EXPECT_EQ(to<float>(shortest_text(f)), f);
  }
}

}  // namespace
}  // namespace tarn::core
