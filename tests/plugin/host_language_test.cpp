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

TEST(HostPlatform, MacOs15AndLaterAskForTheLocalNetwork) {
  struct Row {
    const char* info;
    bool asks;
  };
  const Row rows[] = {
      {R"({"application":{"platform":"mac","platformVersion":"15.1.0"}})", true},
      {R"({"application":{"platform":"mac","platformVersion":"26.0"}})", true},
      {R"({"application":{"platform":"mac","platformVersion":"14.6.1"}})", false},
      {R"({"application":{"platform":"mac","platformVersion":"9"}})", false},
      {R"({"application":{"platform":"windows","platformVersion":"15.0"}})", false},
      {R"({"application":{"platform":"mac"}})", false},
      {R"({"application":{"platform":"mac","platformVersion":15}})", false},
      {R"({"application":{"platform":"mac","platformVersion":"x15"}})", false},
      {"not JSON", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.info);
    EXPECT_EQ(HostPlatformOf(row.info).asks_for_local_network(), row.asks);
  }
}

}  // namespace
