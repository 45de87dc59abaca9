// The bundle's static Linux executable (x86_64, run natively) against an application on a slow
// network: the same cases and figures as the native plugin's test, from an installed copy of
// the bundle started the way a Linux host starts it.
#include "tests/support/slow_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/installed_bundle.h"

namespace {

namespace stdfs = std::filesystem;

TEST(LinuxHostSlowLink, BundledExecutableCarriesThePressesOfAHandshakeAnsweredLate) {
  const stdfs::path bundle = TARN_BUNDLE_DIR;
  ASSERT_TRUE(stdfs::is_regular_file(bundle / "manifest.json"))
      << bundle << " is missing: build the bundle (make package)";
  ASSERT_FALSE(tarn::testing::linux_code_path(bundle).empty());
  for (const tarn::testing::SlowLinkCase& slow_case : tarn::testing::slow_link_cases()) {
    SCOPED_TRACE(slow_case.what);
    const tarn::testing::InstalledBundle installed(bundle, "package-slow-link");

    tarn::testing::SlowLinkSetup setup;
    setup.program = installed.executable.string();
    setup.working_folder = installed.folder.string();
    setup.home = installed.home;
    setup.handshake = slow_case.handshake;
    setup.presses = slow_case.presses;
    const tarn::testing::SlowLinkResult result = tarn::testing::run_slow_link(setup);
    std::printf("[ figures  ] %s: %s\n", slow_case.what, tarn::testing::describe(result).c_str());
    EXPECT_EQ(tarn::testing::slow_link_problems(slow_case, result), "") << result.transcript;
  }
}

}  // namespace
