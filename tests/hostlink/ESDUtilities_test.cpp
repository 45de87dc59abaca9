#include "hostlink/ESDUtilities.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/hostlink/probe.h"

namespace {

using hostlink_test::place_probe;
using hostlink_test::run;
using hostlink_test::TempDir;

TEST(ESDUtilities, AddPathComponentPutsOneSlashBetween) {
  struct Row {
    const char* path;
    const char* component;
    const char* expected;
  } rows[] = {
      {"a", "b", "a/b"},    {"a/", "b", "a/b"},
      {"a", "/b", "a/b"},   {"a/", "/b", "a/b"},
      {"", "b", "b"},       {"", "/b", "/b"},
      {"", "", ""},         {"a", "", "a/"},
      {"a/", "", "a/"},     {"/", "b", "/b"},
      {"/", "/b", "/b"},    {"a//", "/b", "a//b"},
      {"a", "//b", "a//b"}, {"/x/y", "en.json", "/x/y/en.json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " + " + row.component);
    EXPECT_EQ(ESDUtilities::AddPathComponent(row.path, row.component), row.expected);
  }
}

TEST(ESDUtilities, GetFolderPathIgnoresTrailingSlashes) {
  struct Row {
    const char* path;
    const char* expected;
  } rows[] = {
      {"/a/b/c", "/a/b"}, {"/a/b/c/", "/a/b"}, {"/a/b//", "/a"}, {"/a/b", "/a"}, {"/a", "/"},
      {"/a/", "/"},       {"/", "/"},          {"//", "/"},      {"a", ""},      {"", ""},
      {"a/b", "a"},       {"a/", ""},          {"/a//b", "/a"},  {"//a", "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(ESDUtilities::GetFolderPath(row.path), row.expected);
  }
}

TEST(ESDUtilities, DoSleepWaitsAtLeastTheGivenTimeAndIgnoresNegativeCounts) {
  const auto start = std::chrono::steady_clock::now();
  ESDUtilities::DoSleep(-1);
  ESDUtilities::DoSleep(0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ESDUtilities::DoSleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(ESDUtilities, GetPluginPathFindsNearestSdPluginFolderAboveExecutable) {
  TempDir temp;
  const auto root = temp.path();
  struct Row {
    std::string executable;
    std::string expected;
  } rows[] = {
      {"com.x.sdPlugin/bin/linux/probe", (root / "com.x.sdPlugin").string()},
      {"com.y.sdPlugin/probe", (root / "com.y.sdPlugin").string()},
      {"outer.sdPlugin/inner.sdPlugin/bin/probe",
       (root / "outer.sdPlugin/inner.sdPlugin").string()},
      {"case.SDPLUGIN/bin/probe", ""},
      {"sdPlugin/bin/probe", ""},
      {"x.sdPlugin.old/bin/probe", ""},
      {"plain/bin/probe", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.executable);
    const auto probe = place_probe(root / row.executable);
    EXPECT_EQ(run(probe, {"path"}), std::vector<std::string>{"[" + row.expected + "]"});
  }
}

TEST(ESDUtilities, GetPluginPathSearchesAgainUntilFoundThenKeepsTheFirstResult) {
  TempDir temp;
  const auto root = temp.path();
  const auto probe = place_probe(root / "plain/bin/probe");
  const std::string plain = (root / "plain").string();
  const std::string found = (root / "found.sdPlugin").string();
  const std::string moved = (root / "moved.sdPlugin").string();
  EXPECT_EQ(run(probe, {"path", "mv", plain, found, "path", "mv", found, moved, "path"}),
            (std::vector<std::string>{"[]", "[" + found + "]", "[" + found + "]"}));
}

}  // namespace
