/*
 * Checks the two JSON lookups against small documents parsed afresh for every row. Both accept a
 * member only if its type fits and never convert: on a miss the string lookup returns the caller's
 * default, while the object lookup returns false and leaves its output alone.
 */
#include "hostlink/EPLJSONUtils.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(EPLJSONUtils, GetStringByNameReturnsOnlyStringMembers) {
  struct Row {
    const char* document;
    const char* name;
    const char* expected;
  } rows[] = {
      {R"({"a":"x"})", "a", "x"},
      {R"({"a":""})", "a", ""},  // an empty string is a value, not a miss
      {R"({"a":5})", "a", "dflt"},
      {R"({"a":true})", "a", "dflt"},
      {R"({"a":null})", "a", "dflt"},
      {R"({"a":["x"]})", "a", "dflt"},
      {R"({"a":{"b":"x"}})", "a", "dflt"},
      {R"({"a":"x"})", "A", "dflt"},  // names are case-sensitive
      {R"({"b":"x"})", "a", "dflt"},
      {R"(["a","x"])", "a", "dflt"},
      {R"(null)", "a", "dflt"},
      {R"("a")", "a", "dflt"},
      {R"({"a\u00e9":"x"})", "a\xc3\xa9", "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.document) + " / " + row.name);
    EXPECT_EQ(EPLJSONUtils::GetStringByName(json::parse(row.document), row.name, "dflt"),
              row.expected);
  }
}

TEST(EPLJSONUtils, GetObjectByNameCopiesOnlyObjectMembers) {
  struct Row {
    const char* document;
    const char* name;
    bool found;
    const char* result;  // serialised result, which starts as {"old":1}
  } rows[] = {
      {R"({"p":{"k":[1,2]}})", "p", true, R"({"k":[1,2]})"},
      {R"({"p":{}})", "p", true, "{}"},
      {R"({"p":[1]})", "p", false, R"({"old":1})"},
      {R"({"p":"text"})", "p", false, R"({"old":1})"},
      {R"({"p":null})", "p", false, R"({"old":1})"},
      {R"({"p":{}})", "P", false, R"({"old":1})"},
      {R"([{"p":{}}])", "p", false, R"({"old":1})"},
      {R"(7)", "p", false, R"({"old":1})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.document) + " / " + row.name);
    // Starts filled so that both outcomes show: a miss keeps "old", a hit replaces the whole value
    // instead of merging into it.
    json result = {{"old", 1}};
    EXPECT_EQ(EPLJSONUtils::GetObjectByName(json::parse(row.document), row.name, result),
              row.found);
    EXPECT_EQ(result.dump(), row.result);
  }
}

}  // namespace
