#include "hostlink/ESDLocalizer.h"

#include <gtest/gtest.h>

#include "tests/hostlink/probe.h"

namespace {

using hostlink_test::place_probe;
using hostlink_test::run;
using hostlink_test::TempDir;
using hostlink_test::write_file;

// A plugin folder holding the probe and a few language files, good and broken.
class ESDLocalizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto plugin = m_temp.path() / "com.test.sdPlugin";
    m_probe = place_probe(plugin / "bin" / "probe");
    write_file(plugin / "de.json", R"({"Other":{"Hello":"no"},
      "Localization":{"Hello":"Hallo","Gr\u00fc\u00dfe":"Greetings","Num":5,"Empty":""}})");
    write_file(plugin / "fr.json", R"({"Localization":{"Hello":"Bonjour"}})");
    write_file(plugin / "array.json", R"({"Localization":["Hello","Hallo"]})");
    write_file(plugin / "broken.json", R"({"Localization":{"Hello":"Hallo",}})");
    write_file(plugin / "none.json", R"({"Hello":"Hallo"})");
    write_file(plugin / "top.json", R"(["Localization"])");
    // Next to the plugin folder, where a language code must not reach.
    write_file(m_temp.path() / "outside.json", R"({"Localization":{"Hello":"leaked"}})");
  }

  TempDir m_temp;
  std::filesystem::path m_probe;
};

TEST_F(ESDLocalizerTest, InitializeLoadsTheLanguageOnceAndLookupsFallBackToTheText) {
  EXPECT_EQ(run(m_probe, {"loc",
                          "Hello",  // before Initialize
                          "init",
                          "de",
                          "loc",
                          "Hello",
                          "loc",
                          "Gr\xc3\xbc\xc3\x9f"
                          "e",
                          "loc",
                          "Bye",
                          "loc",
                          "hello",
                          "loc",
                          "Num",
                          "loc",
                          "Empty",
                          "init",
                          "fr",
                          "loc",
                          "Hello"}),
            (std::vector<std::string>{"[Hello]", "[Hallo]", "[Greetings]", "[Bye]", "[hello]",
                                      "[Num]", "[]", "[Hallo]"}));
}

TEST_F(ESDLocalizerTest, UnusableLanguageFilesGiveNoTranslations) {
  const char* languages[] = {"array",   "broken", "none",       "top",
                             "missing", "",       "../outside", "bin/../../outside"};
  for (const char* language : languages) {
    SCOPED_TRACE(language);
    EXPECT_EQ(run(m_probe, {"intern", language, "Hello"}), std::vector<std::string>{"[Hello]"});
  }
  EXPECT_EQ(run(m_probe, {"intern", "fr", "Hello"}), std::vector<std::string>{"[Bonjour]"});
}

TEST(ESDLocalizer, WithoutPluginFolderEveryLookupReturnsTheText) {
  TempDir temp;
  const auto probe = place_probe(temp.path() / "plain" / "probe");
  write_file(temp.path() / "plain" / "de.json", R"({"Localization":{"Hello":"Hallo"}})");
  EXPECT_EQ(run(probe, {"init", "de", "loc", "Hello"}), std::vector<std::string>{"[Hello]"});
}

}  // namespace
