// The bundle's static Linux executable (x86_64, run natively) against an application on a slow
// network: the same cases and figures as the native plugin's test, from an installed copy of
// the bundle started the way a Linux host starts it.
#include "tests/support/slow_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// The x86_64 Linux executable the bundle names, relative to the bundle.
std::string linux_code_path(const stdfs::path& bundle) {
  json manifest = json::parse(std::ifstream(bundle / "manifest.json"), nullptr, false);
  const json patch = json::parse(std::ifstream(bundle / "manifest.linux.json"), nullptr, false);
  if (!patch.is_discarded()) manifest.merge_patch(patch);
  if (!manifest.is_object()) return "";
  std::string path = manifest.value("CodePathLin", manifest.value("CodePath", ""));
  const json paths = manifest.value("CodePaths", json::object());
  if (paths.contains("x86_64-unknown-linux-gnu")) path = paths["x86_64-unknown-linux-gnu"];
  return path;
}

TEST(LinuxHostSlowLink, BundledExecutableCarriesThePressesOfAHandshakeAnsweredLate) {
  const stdfs::path bundle = TARN_BUNDLE_DIR;
  ASSERT_TRUE(stdfs::is_regular_file(bundle / "manifest.json"))
      << bundle << " is missing: build the bundle (make package)";
  const std::string code_path = linux_code_path(bundle);
  ASSERT_FALSE(code_path.empty());
  for (const tarn::testing::SlowLinkCase& slow_case : tarn::testing::slow_link_cases()) {
    SCOPED_TRACE(slow_case.what);
    tarn::testing::TempDir root("package-slow-link");
    const stdfs::path installed =
        stdfs::path(root.path()) / "Plugins" / "com.brightwick.tarnvistrel.sdPlugin";
    stdfs::create_directories(installed.parent_path());
    stdfs::copy(bundle, installed, stdfs::copy_options::recursive);
    const stdfs::path executable = installed / code_path;
    ASSERT_EQ(::chmod(executable.c_str(), 0755), 0) << executable;
    stdfs::create_directories(stdfs::path(root.path()) / "home");

    tarn::testing::SlowLinkSetup setup;
    setup.program = executable.string();
    setup.working_folder = installed.string();
    setup.home = root.path() + "/home";
    setup.handshake = slow_case.handshake;
    setup.presses = slow_case.presses;
    const tarn::testing::SlowLinkResult result = tarn::testing::run_slow_link(setup);
    std::printf("[ figures  ] %s: %s\n", slow_case.what, tarn::testing::describe(result).c_str());
    EXPECT_EQ(tarn::testing::slow_link_problems(slow_case, result), "") << result.transcript;
  }
}

}  // namespace
