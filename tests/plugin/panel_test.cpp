// The panel's texts that depend on where the application is: which addresses are on the local
// network, the macOS local-network advice on a missing route, the busy answer and the rejected
// setting in the status.
#include "plugin/panel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

TEST(Panel, LocalNetworkAddresses) {
  struct Row {
    const char* host;
    bool local;
  };
  const Row rows[] = {
      {"10.0.0.2", true},     {"172.16.0.1", true},   {"172.31.255.255", true},
      {"172.32.0.1", false},  {"192.168.1.20", true}, {"192.169.1.20", false},
      {"169.254.10.1", true}, {"127.0.0.1", false},   {"8.8.8.8", false},
      {"fc00::1", true},      {"fd12:3456::1", true}, {"fe80::1", true},
      {"fe80::1%en0", true},  {"febf::1", true},      {"fec0::1", false},
      {"::1", false},         {"2001:db8::1", false}, {"studio.local", true},
      {"example.com", false}, {".local", false},      {"10.0.0", false},
      {"10.0.0.256", false},  {"10.0.0.2.3", false},  {"local", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(on_local_network(row.host), row.local);
  }
}

TEST(Panel, NoRouteOnMacOs15AddsTheLocalNetworkSteps) {
  const std::string no_route = "No route to TarnVistrel's computer: No route to host";
  const std::string advised = explain_reason(no_route, true, "192.168.1.20");
  EXPECT_EQ(advised.rfind(no_route + ". macOS keeps the host application off the local network", 0),
            0u)
      << advised;
  EXPECT_NE(advised.find("System Settings \u203a Privacy & Security \u203a Local Network \u203a "
                         "allow the host application"),
            std::string::npos)
      << advised;
  // Another platform, an address elsewhere or another reason: unchanged.
  EXPECT_EQ(explain_reason(no_route, false, "192.168.1.20"), no_route);
  EXPECT_EQ(explain_reason(no_route, true, "8.8.8.8"), no_route);
  EXPECT_EQ(explain_reason("Connection refused", true, "192.168.1.20"), "Connection refused");
}

TEST(Panel, StatusNamesARejectedSettingOnlyWhileThereIsOne) {
  LinkStatus status;
  status.address.host = "127.0.0.1";
  status.address.port = 4475;
  const std::string action = "com.brightwick.tarnvistrel.channel3";
  EXPECT_FALSE(status_message(status, action).contains("ignoredSetting"));
  status.ignored_setting = "Address not valid: applicationPort 0 in this plugin's settings";
  EXPECT_EQ(status_message(status, action)["ignoredSetting"], status.ignored_setting);
}

TEST(Panel, BusyAnswerEchoesTheRequest) {
  const PanelRequest request =
      read_panel_request({{"request", "test"}, {"id", 9}, {"address", "host"}, {"port", "4475"}});
  EXPECT_EQ(busy_result(request).dump(),
            R"({"address":"host","busy":true,"event":"testResult","id":9,"port":4475,)"
            R"("reachable":false,"reason":"Busy: a test is already running or too many ran )"
            R"(just now; try again in a few seconds"})");
}

}  // namespace
