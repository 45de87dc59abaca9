#include "plugin/host_language.h"

#include <gtest/gtest.h>

namespace {

TEST(HostLanguage, IsTheApplicationLanguageWhenItIsTextAndEnglishOtherwise) {
  struct Row {
    const char* info;
    const char* language;
  };
  const Row rows[] = {
      {R"({"application":{"language":"de"}})", "de"},
      {R"({"application":{"language":"zh_CN","version":"6.0"},"plugin":{}})", "zh_CN"},
      {R"({"application":{"language":""}})", ""},
      {"{}", "en"},
      {"[]", "en"},
      {"this is not JSON", "en"},
      {R"({"application":{"language":"de")", "en"},  // cut off
      {R"({"application":{"language":5}})", "en"},
      {R"({"application":{"language":null}})", "en"},
      {R"({"application":{"language":["de"]}})", "en"},
      {R"({"application":"de"})", "en"},
      {R"({"application":[{"language":"de"}]})", "en"},
      {R"({"language":"de"})", "en"},
      {R"([{"application":{"language":"de"}}])", "en"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.info);
    EXPECT_EQ(HostLanguage(row.info), row.language);
  }
}

}  // namespace
