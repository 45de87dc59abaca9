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
      {{"--arch", "arm"}, "--arch wants x86_64, aarch64 or windows-x86_64, not 'arm'", false},
      {{"--presses", "10x"}, "--presses wants a number from 0 to 2147483647, not '10x'", false},
      {{"--app", "localhost:0"}, "--app wants a number from 1 to 65535, not '0'", false},
      {{"--app", ""}, "--app '': wants HOST, HOST:PORT or [IPV6]:PORT", false},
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

// --app's host and port: an IPv6 address in brackets, or bare without a port; a bare IPv6
// address whose last group could be a port is refused, naming both readings.
TEST(SimOptions, AppAddressSplitsHostAndPortAndRefusesWhatIsAmbiguous) {
  const struct {
    const char* text;
    const char* host;
    int port;
  } accepted[] = {
      {"[::1]:4475", "::1", 4475},
      {"::1", "::1", kDefaultAppPort},
      {"[::1]", "::1", kDefaultAppPort},
      {"fe80::1", "fe80::1", kDefaultAppPort},
      {"2001:db8::a:b", "2001:db8::a:b", kDefaultAppPort},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1", kDefaultAppPort},
      {"[fe80::1:80]:9000", "fe80::1:80", 9000},
      {"127.0.0.1:4476", "127.0.0.1", 4476},
      {"192.168.1.20", "192.168.1.20", kDefaultAppPort},
      {"grading-mac.local:80", "grading-mac.local", 80},
      {"localhost", "localhost", kDefaultAppPort},
  };
  for (const auto& row : accepted) {
    SCOPED_TRACE(row.text);
    const Options options = parse_options({"--app", row.text});
    EXPECT_EQ(options.app_host, row.host);
    EXPECT_EQ(options.app_port, row.port);
  }

  const struct {
    const char* text;
    const char* reason;
  } refused[] = {
      {"::1:4475",
       "--app '::1:4475': ambiguous: the IPv6 address ::1:4475, or [::1]:4475? Write [::1:4475] or "
       "[::1]:4475"},
      {"fe80::1:80",
       "--app 'fe80::1:80': ambiguous: the IPv6 address fe80::1:80, or [fe80::1]:80? Write "
       "[fe80::1:80] or [fe80::1]:80"},
      {"::1:99999", "--app '::1:99999': not an IPv6 address (write a port as [IPV6]:PORT)"},
      {"a:b:c", "--app 'a:b:c': not an IPv6 address (write a port as [IPV6]:PORT)"},
      {"[::1]:", "--app '[::1]:': wants a port after ':'"},
      {"[::1]4475", "--app '[::1]4475': wants ':PORT' after ']'"},
      {"[::1", "--app '[::1': no ']' after the IPv6 address"},
      {"[127.0.0.1]:80", "--app '[127.0.0.1]:80': '127.0.0.1' in brackets is no IPv6 address"},
      {":4475", "--app ':4475': no host before the port"},
      {"host:", "--app 'host:': wants a port after ':'"},
      {"host:65536", "--app wants a number from 1 to 65535, not '65536'"},
      {"my host:80", "--app 'my host:80': not a host"},
      {"user@host", "--app 'user@host': not a host"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.text);
    try {
      parse_options({"--app", row.text});
      ADD_FAILURE() << "accepted";
    } catch (const OptionError& e) {
      EXPECT_EQ(e.what(), std::string(row.reason));
      EXPECT_FALSE(e.show_usage());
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
