#include "tools/sim/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarn::sim {
namespace {

TEST(SimOptions, RefusedCommandLinesNameTheirFault) {
  struct Row {
    std::vector<std::string> args;
    std::string reason;
    bool usage;
  };
  const Row rows[] = {
      {{"--frobnicate"}, "unknown option --frobnicate", true},
      {{"--quiet", "extra"}, "unknown option extra", true},
      {{"--presses"}, "--presses wants a value", true},
      {{"--interactive", "--presses", "10"},
       "--interactive and --presses exclude each other",
       true},
      {{"--soak", "5", "--interactive"}, "--interactive and --soak exclude each other", true},
      {{"--soak-events", "5", "--interactive"},
       "--interactive and --soak exclude each other",
       true},
      {{"--presses", "10", "--soak", "5"}, "--presses and --soak exclude each other", true},
      {{"--arch", "aarch64"}, "--arch chooses an executable of a bundle: it needs --bundle", true},
      {{"--plugin", "p", "--bundle", "b"}, "--plugin and --bundle exclude each other", true},
      {{"--arch", "arm"}, "--arch wants x86_64 or aarch64, not 'arm'", false},
      {{"--presses", "10x"}, "--presses wants a number from 0 to 2147483647, not '10x'", false},
      {{"--app", "localhost"}, "--app wants HOST:PORT", false},
      {{"--app", "localhost:0"}, "--app wants a number from 1 to 65535, not '0'", false},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    try {
      parse_options(row.args);
      ADD_FAILURE() << "accepted";
    } catch (const OptionError& e) {
      EXPECT_EQ(e.what(), row.reason);
      EXPECT_EQ(e.show_usage(), row.usage);
    }
  }
}

TEST(SimOptions, ModesCombineWithTheirOwnOptions) {
  const Options soak = parse_options({"--soak", "60", "--soak-events", "100", "--seed", "0"});
  EXPECT_EQ(soak.soak_seconds, 60);
  EXPECT_EQ(soak.soak_events, 100);
  EXPECT_EQ(soak.seed, 0u);

  const Options bundle = parse_options({"--bundle", "b.sdPlugin", "--arch", "aarch64", "--presses",
                                        "5", "--restarts", "0", "--quiet"});
  EXPECT_EQ(bundle.bundle, "b.sdPlugin");
  EXPECT_EQ(bundle.arch, "aarch64");
  EXPECT_EQ(bundle.presses, 5);
  EXPECT_EQ(bundle.restarts, 0);
  EXPECT_TRUE(bundle.quiet_plugin);

  // --help wins over whatever follows it.
  EXPECT_TRUE(parse_options({"--help", "--frobnicate"}).help);
}

TEST(SimOptions, UsageSaysSeedZeroIsRandom) {
  std::ostringstream usage;
  print_usage(usage);
  EXPECT_NE(usage.str().find("--seed N           the soak's random seed; 0 (the default) picks a "
                             "new one, printed"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn::sim
