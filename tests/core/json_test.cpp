#include "core/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <stdexcept>
#include <string>

using tarn::core::json::JSON;
using Kind = JSON::Kind;

namespace {

// A compact, exact picture of a value: null, true, 42, float(0.2), "raw text", [..], {"key":..}.
// Strings and keys are shown as stored; floats with the fewest digits that read back exactly.
std::string describe(const JSON& value) {
  bool ok = false;
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.ToBool(ok) ? "true" : "false";
    case Kind::Int:
      return std::to_string(value.ToInt(ok));
    case Kind::Float: {
      char buffer[32];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.ToFloat(ok)).ptr;
      return "float(" + std::string(buffer, end) + ")";
    }
    case Kind::String:
      return "\"" + *value.AsString() + "\"";
    case Kind::Array: {
      std::string text = "[";
      for (const JSON& element : *value.AsArray()) {
        if (text.size() > 1) text += ",";
        text += describe(element);
      }
      return text + "]";
    }
    case Kind::Object: {
      std::string text = "{";
      for (const auto& [key, member] : *value.AsObject()) {
        if (text.size() > 1) text += ",";
        text += "\"" + key + "\":" + describe(member);
      }
      return text + "}";
    }
  }
  return "?";
}

struct Loaded {
  std::string value;
  std::string errors;
};

Loaded load(const std::string& text) {
  testing::internal::CaptureStderr();
  const JSON value = JSON::Load(text);
  std::string errors = testing::internal::GetCapturedStderr();
  return {describe(value), errors};
}

struct Row {
  std::string text;
  std::string value;
  std::string errors;
};

void check_rows(const Row* begin, const Row* end) {
  for (const Row* row = begin; row != end; ++row) {
    SCOPED_TRACE(row->text);
    const Loaded loaded = load(row->text);
    EXPECT_EQ(loaded.value, row->value);
    EXPECT_EQ(loaded.errors, row->errors);
  }
}

std::string repeat(const std::string& part, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += part;
  return text;
}

// Rows whose texts are too long to show: a failure names the row instead.
struct DeepRow {
  std::string name;
  std::string text;
  std::string value;
  std::string errors;
};

void check_deep_rows(const DeepRow* begin, const DeepRow* end) {
  for (const DeepRow* row = begin; row != end; ++row) {
    SCOPED_TRACE(row->name);
    const Loaded loaded = load(row->text);
    EXPECT_TRUE(loaded.value == row->value) << "value differs";
    EXPECT_TRUE(loaded.errors == row->errors) << "errors differ:\n" << loaded.errors.substr(0, 500);
  }
}

}  // namespace

TEST(Json, ReadsValuesOfEveryKind) {
  const Row rows[] = {
      {R"({"b": 1, "a": [true, null, "x"]})", R"({"a":[true,null,"x"],"b":1})", ""},
      {"42", "42", ""},
      {"-1.5e+2", "float(-150)", ""},
      {"1e2", "float(100)", ""},
      {"2E-1", "float(0.2)", ""},
      {"3.0", "float(3)", ""},
      {"-0", "0", ""},
      {"007", "7", ""},
      {"1-2", "1", ""},
      {"1.2.3", "float(1.2)", ""},
      {"-.5", "float(-0.5)", ""},
      {"9223372036854775807", "9223372036854775807", ""},
      {"true", "true", ""},
      {"false", "false", ""},
      {"null", "null", ""},
      {"[]", "[]", ""},
      {"{}", "{}", ""},
      {" \t\r\n\v\f[ [ ] ,\n{ } ]", "[[],{}]", ""},
      {"1 2", "1", ""},
      {"[1,2]garbage", "[1,2]", ""},
      {R"(["", "plain"])", R"(["","plain"])", ""},
  };
  check_rows(std::begin(rows), std::end(rows));
}

TEST(Json, StringEscapes) {
  const Row rows[] = {
      {R"("\"\\\/")", "\"\"\\/\"", ""},
      {R"("\b\f\n\r\t")", "\"\b\f\n\r\t\"", ""},
      // "u" escapes stay as their six characters.
      {R"("caf\u00e9")", R"("caf\u00e9")", ""},
      {R"("\uABCD\uabcd")", R"("\uABCD\uabcd")", ""},
      // Any other escaped character leaves one backslash and is dropped.
      {R"("a\qb")", R"("a\b")", ""},
      {"\"\xc3\xa9\x01\"", "\"\xc3\xa9\x01\"", ""},
  };
  check_rows(std::begin(rows), std::end(rows));
}

TEST(Json, ObjectKeys) {
  const Row rows[] = {
      {R"({"k": 1, "k": 2})", R"({"k":2})", ""},
      {R"({1 : "v"})", R"({"":"v"})", ""},
      {R"({1 : "v", null: "w"})", R"({"":"w"})", ""},
      // A number ends only at white space, ",", "]", "}" or the end of the text.
      {R"({1: "v"})", "{}",
       "ERROR: Number: unexpected character ':'\n"
       "Error: Object: Expected colon, found '\"'\n"},
      // Keys are stored in their escaped form (so a kept "u" escape gains a backslash).
      {R"({"a\"b": 1, "c\nd": 2, "e\/f": 3})", R"({"a\"b":1,"c\nd":2,"e/f":3})", ""},
      // Plain byte-wise order.
      {R"({"b":0,"B":0,"a":0,"\u00e9":0,"":0})", R"({"":0,"B":0,"\\u00e9":0,"a":0,"b":0})", ""},
  };
  check_rows(std::begin(rows), std::end(rows));
}

TEST(Json, SyntaxErrorsWriteOneLineAndYieldTheFallback) {
  const Row rows[] = {
      {"", "null", "ERROR: Parse: Unknown starting character ''\n"},
      {"   ", "null", "ERROR: Parse: Unknown starting character ''\n"},
      {"x", "null", "ERROR: Parse: Unknown starting character 'x'\n"},
      {"[1, 2,]", "[1,2,null]", "ERROR: Parse: Unknown starting character ']'\n"},
      {"[,]", "[null,null]",
       "ERROR: Parse: Unknown starting character ','\n"
       "ERROR: Parse: Unknown starting character ']'\n"},
      {"tru", "null", "ERROR: Bool: Expected 'true' or 'false', found 'tru'\n"},
      {"fals", "null", "ERROR: Bool: Expected 'true' or 'false', found 'fals'\n"},
      {"nul", "null", "ERROR: Null: Expected 'null', found 'nul'\n"},
      {"nil, 1", "null", "ERROR: Null: Expected 'null', found 'nil,'\n"},
      // The offset stays on a faulty boolean, so its array stops there too.
      {"[tx, 1]", "[]",
       "ERROR: Bool: Expected 'true' or 'false', found 'tx, 1'\n"
       "ERROR: Array: Expected ',' or ']', found 't'\n"},
      // A faulty number moves past the offending character.
      {"[1x]", "[null]", "ERROR: Number: unexpected character 'x'\n"},
      {"[1x,2]", "[null,2]", "ERROR: Number: unexpected character 'x'\n"},
      {"[1e5x]", "[null]", "ERROR: Number: Expected a number for exponent, found 'x'\n"},
      {"[1e+x]", "[null]", "ERROR: Number: Expected a number for exponent, found 'x'\n"},
      {"[1 2]", "[]", "ERROR: Array: Expected ',' or ']', found '2'\n"},
      {"[1,2", "[]", "ERROR: Array: Expected ',' or ']', found ''\n"},
      {R"(["\u12G4"])", "[]",
       "ERROR: String: Expected hex character in unicode escape, found 'G'\n"
       "ERROR: Array: Expected ',' or ']', found 'u'\n"},
      {R"("\u12G4")", R"("")",
       "ERROR: String: Expected hex character in unicode escape, found 'G'\n"},
      {R"({"a" 1})", "{}", "Error: Object: Expected colon, found '1'\n"},
      {R"({"a": 1, "b" 2})", R"({"a":1})", "Error: Object: Expected colon, found '2'\n"},
      {R"({"a": 1 "b": 2})", R"({"a":1})", "ERROR: Object: Expected comma, found '\"'\n"},
      {R"({"a": 1,})", R"({"a":1})",
       "ERROR: Parse: Unknown starting character '}'\n"
       "Error: Object: Expected colon, found '}'\n"},
      // Errors inside a member do not stop the object.
      {R"({"a": 1x, "b": [1x], "c": 3})", R"({"a":null,"b":[null],"c":3})",
       "ERROR: Number: unexpected character 'x'\n"
       "ERROR: Number: unexpected character 'x'\n"},
      // A faulty boolean leaves the offset on itself, which ends its object.
      {R"({"a": tru, "b": 1})", R"({"a":null})",
       "ERROR: Bool: Expected 'true' or 'false', found 'tru, '\n"
       "ERROR: Object: Expected comma, found 't'\n"},
  };
  check_rows(std::begin(rows), std::end(rows));
}

TEST(Json, TextEndingInsideAStringKeepsWhatWasRead) {
  const std::string line = "ERROR: String: Expected '\"' before the end of the text, found ''\n";
  const Row rows[] = {
      {"\"", R"("")", line},
      {"\"abc", R"("abc")", line},
      {"\"ab\\n", "\"ab\n\"", line},
      {"\"ab\\", R"("ab")", line},
      {"\"ab\\u", R"("ab")", line},
      {"\"ab\\u00e", R"("ab")", line},
      {"\"ab\\u00e9", R"("ab\u00e9")", line},
      {"[\"ab", "[]", line + "ERROR: Array: Expected ',' or ']', found ''\n"},
      {"{\"ab", "{}", line + "Error: Object: Expected colon, found ''\n"},
  };
  check_rows(std::begin(rows), std::end(rows));
}

TEST(Json, NumbersWithoutDigitsOrOutOfRangeThrow) {
  EXPECT_THROW(JSON::Load("-"), std::invalid_argument);
  EXPECT_THROW(JSON::Load("[-]"), std::invalid_argument);
  EXPECT_THROW(JSON::Load("1e"), std::invalid_argument);
  EXPECT_THROW(JSON::Load("[1e]"), std::invalid_argument);
  EXPECT_THROW(JSON::Load("1.5e-"), std::invalid_argument);
  EXPECT_THROW(JSON::Load("-."), std::invalid_argument);
  EXPECT_THROW(JSON::Load("9223372036854775808"), std::out_of_range);
  EXPECT_THROW(JSON::Load("[" + std::string(400, '9') + ".0]"), std::out_of_range);
}

TEST(Json, NestingUpToTheLimitIsRead) {
  const std::string text = repeat("[", JSON::kMaxDepth) + repeat("]", JSON::kMaxDepth);
  const Loaded loaded = load(text);
  EXPECT_EQ(loaded.errors, "");
  EXPECT_EQ(loaded.value, text);

  const std::string objects =
      repeat("{\"a\":", JSON::kMaxDepth - 1) + "{}" + repeat("}", JSON::kMaxDepth - 1);
  EXPECT_EQ(load(objects).errors, "");
}

// The array or object that passes the limit is the faulty value: it alone becomes null, with one
// line, and its text is skipped unread; the levels around it are read as usual.
TEST(Json, TooDeepValueIsNullAndReadingGoesOn) {
  const std::string line = "ERROR: Parse: Nesting deeper than 1000 levels, found '";
  // Inside an outer array or object, 999 levels are read and the 1000th is too deep.
  const std::string deep = repeat("[", 5000) + repeat("]", 5000);
  const std::string deep_read = repeat("[", 999) + "null" + repeat("]", 999);
  const std::string objects = repeat("{\"a\":", 5000) + "1" + repeat("}", 5000);
  // Brackets in strings (one with an escaped quote, one ending in an escaped backslash) and
  // numbers that would throw if they were converted, all in the skipped part.
  const std::string tricky =
      repeat("[", 1100) + R"("]]]\"]]", {"}": "\\"}, "[[", -, 1e)" + repeat("]", 1100);
  const DeepRow rows[] = {
      {"object member", R"({"a":1,"b":)" + deep + R"(,"c":2})",
       R"({"a":1,"b":)" + deep_read + R"(,"c":2})", line + "['\n"},
      {"array element", "[1," + deep + ",3]", "[1," + deep_read + ",3]", line + "['\n"},
      {"objects", "[1," + objects + ",3]",
       "[1," + repeat("{\"a\":", 999) + "null" + repeat("}", 999) + ",3]", line + "{'\n"},
      {"strings and numbers", "[1," + tricky + ",3]", "[1," + deep_read + ",3]", line + "['\n"},
      {"limit + 1", repeat("[", 1001) + repeat("]", 1001),
       repeat("[", 1000) + "null" + repeat("]", 1000), line + "['\n"},
      {"the header's example", "[1, " + repeat("[", 1000) + repeat("]", 1000) + ", 3]",
       "[1," + deep_read + ",3]", line + "['\n"},
      // Only the first too-deep value of a text is reported, whatever follows.
      {"many too-deep siblings", "[" + deep + "," + objects + "," + deep + "," + tricky + "]",
       "[" + deep_read + "," + repeat("{\"a\":", 999) + "null" + repeat("}", 999) + "," +
           deep_read + "," + deep_read + "]",
       line + "['\n"},
  };
  check_deep_rows(std::begin(rows), std::end(rows));
}

// Unclosed nesting far beyond the limit: the skip runs to the end of the text without recursion,
// then each level read reports its own missing end, as any cut-off array or object does.
TEST(Json, UnclosedDeepNestingEndsLikeACutOffText) {
  const std::string line = "ERROR: Parse: Nesting deeper than 1000 levels, found '";
  const std::string array_end = "ERROR: Array: Expected ',' or ']', found ''\n";
  const std::string object_end = "ERROR: Object: Expected comma, found ''\n";
  const DeepRow rows[] = {
      {"arrays", repeat("[", 100000), "[]", line + "['\n" + repeat(array_end, JSON::kMaxDepth)},
      {"objects", repeat("{\"a\":", 100000), repeat("{\"a\":", 1000) + "null" + repeat("}", 1000),
       line + "{'\n" + repeat(object_end, JSON::kMaxDepth)},
      {"mixed", repeat("[{\"k\":", 50000), "[]",
       line + "['\n" + repeat(object_end + array_end, JSON::kMaxDepth / 2)},
  };
  check_deep_rows(std::begin(rows), std::end(rows));
}

TEST(Json, CopiesAreDeepAndIndependent) {
  const std::string text = R"({"list": [1, "two", {"x": 2.5}], "name": "n"})";
  JSON original = JSON::Load(text);
  JSON copy(original);
  JSON assigned;
  assigned = original;
  ASSERT_NE(copy.AsObject(), original.AsObject());
  ASSERT_NE(assigned.AsObject(), original.AsObject());
  EXPECT_NE(copy.AsObject()->at("list").AsArray(), original.AsObject()->at("list").AsArray());

  original = JSON();  // frees the original's storage
  EXPECT_EQ(describe(copy), R"({"list":[1,"two",{"x":float(2.5)}],"name":"n"})");
  EXPECT_EQ(describe(assigned), describe(copy));

  const JSON& self = copy;
  copy = self;
  EXPECT_EQ(describe(copy), describe(assigned));

  // Assigning a value that lives inside the target.
  copy = copy.AsObject()->at("list");
  EXPECT_EQ(describe(copy), R"([1,"two",{"x":float(2.5)}])");
  copy = std::move(copy.AsArray()->at(2));
  EXPECT_EQ(describe(copy), R"({"x":float(2.5)})");

  JSON moved(std::move(copy));
  EXPECT_EQ(copy.kind(), Kind::Null);
  EXPECT_EQ(describe(moved), R"({"x":float(2.5)})");
}

TEST(Json, CopyingTheDeepestValueIsSafe) {
  const std::string text =
      repeat("[{\"k\":", JSON::kMaxDepth / 2) + "1" + repeat("}]", JSON::kMaxDepth / 2);
  const JSON value = JSON::Load(text);
  JSON copy = value;
  JSON assigned;
  assigned = copy;
  EXPECT_EQ(describe(assigned), describe(value));
}

TEST(Json, ToStringEscapesOnlyStrings) {
  struct EscapeRow {
    std::string stored;
    std::string text;
  };
  const EscapeRow rows[] = {
      {"tab\there \"quoted\"", R"(tab\there \"quoted\")"},
      {"\b\f\n\r\\", R"(\b\f\n\r\\)"},
      {"a/b \x01 \xc3\xa9", "a/b \x01 \xc3\xa9"},
      {"", ""},
  };
  for (const EscapeRow& row : rows) {
    SCOPED_TRACE(row.text);
    // Build the string value through the reader from its escaped form.
    const JSON value = JSON::Load("\"" + row.text + "\"");
    ASSERT_EQ(*value.AsString(), row.stored);
    bool ok = false;
    EXPECT_EQ(value.ToString(ok), row.text);
    EXPECT_TRUE(ok);
  }

  for (const std::string text : {"1", "1.5", "true", "null", "[]", "{}"}) {
    SCOPED_TRACE(text);
    bool ok = true;
    EXPECT_EQ(JSON::Load(text).ToString(ok), "");
    EXPECT_FALSE(ok);
  }
}

TEST(Json, AccessorsAnswerOnlyForTheirKind) {
  const JSON value = JSON::Load(R"([1, 1.5, true, "s"])");
  const auto& list = *value.AsArray();
  bool ok = true;
  EXPECT_EQ(list[0].ToInt(ok), 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(list[0].ToFloat(ok), 0.0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(list[1].ToFloat(ok), 1.5);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(list[1].ToBool(ok));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(list[2].ToBool(ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(list[2].ToInt(ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(list[3].AsArray(), nullptr);
  EXPECT_EQ(list[3].AsObject(), nullptr);
  EXPECT_EQ(value.AsString(), nullptr);
  EXPECT_EQ(static_cast<int>(list[3].kind()), 3);
}
