// The address rules of plugin/app_address.h and the panel messages of plugin/panel.h, replayed
// from the rows their headers show, and the address cases the settings panel is tested against
// too (tests/data/address_cases.json).
#include "plugin/app_address.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "plugin/panel.h"

namespace {

using json = nlohmann::json;

json address_cases() {
  std::ifstream in(TARN_ADDRESS_CASES);
  EXPECT_TRUE(in) << TARN_ADDRESS_CASES;
  return json::parse(in, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The panel refuses exactly what the plugin refuses: the same table runs through the panel's
// address.js in the browser test.
TEST(AppAddress, SharedCasesHoldForTheSettingsPanelToo) {
  const json cases = address_cases();
  ASSERT_FALSE(cases["hosts"].empty());
  for (const json& row : cases["hosts"]) {
    SCOPED_TRACE(row.dump());
    const std::size_t times = row.value("times", 1);
    const std::optional<std::string> expected =
        row["host"].is_null() ? std::nullopt
                              : std::optional<std::string>(repeated(row["host"], times));
    EXPECT_EQ(normalize_host(repeated(row["text"], times)), expected);
  }
  for (const json& row : cases["ports"]) {
    SCOPED_TRACE(row.dump());
    const std::optional<int> expected =
        row["port"].is_null() ? std::nullopt : std::optional<int>(row["port"].get<int>());
    EXPECT_EQ(parse_port(row["value"]), expected);
  }
  // What the panel offers to split is no usable host as a whole, and its two halves are.
  for (const json& row : cases["splits"]) {
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(normalize_host(row["text"]), std::nullopt);
    EXPECT_EQ(normalize_host(row["host"]), std::optional<std::string>(row["host"]));
    EXPECT_EQ(parse_port(row["port"]), std::optional<int>(row["port"].get<int>()));
  }
}

TEST(AppAddress, HostTextsAreTrimmedUnbracketedOrRejected) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {" 192.168.1.20 ", "192.168.1.20"},
      {"\thost.local\n", "host.local"},
      {"[::1]", "::1"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"localhost", "localhost"},
      {"not a host", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[]", std::nullopt},
      {"a:b", std::nullopt},
      {"user@host", std::nullopt},
      {"host/path", std::nullopt},
      {"host?x", std::nullopt},
      {"host#x", std::nullopt},
      {"[::1", std::nullopt},
      {std::string("ho\0st", 5), std::nullopt},
      {std::string(254, 'a'), std::nullopt},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(normalize_host(text), expected);
  }
}

TEST(AppAddress, PortsAreWholeNumbersFromOneTo65535) {
  const std::pair<json, std::optional<int>> rows[] = {
      {4475, 4475},          {"4475", 4475},          {1, 1},
      {65535, 65535},        {0, std::nullopt},       {-1, std::nullopt},
      {65536, std::nullopt}, {"99999", std::nullopt}, {"44a", std::nullopt},
      {"", std::nullopt},    {" 4475", std::nullopt}, {4475.5, std::nullopt},
      {true, std::nullopt},  {nullptr, std::nullopt}, {"000080", std::nullopt},
  };
  for (const auto& [value, expected] : rows) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(parse_port(value), expected);
  }
}

TEST(AppAddress, FileAddressNamesTheInvalidKeyValueAndFile) {
  const AppAddress good = address_from_file(" ::1 ", 4475, "/f.json");
  EXPECT_TRUE(good.valid());
  EXPECT_EQ(good.host, "::1");
  EXPECT_EQ(good.uri_host(), "[::1]");
  EXPECT_STREQ(good.source_text(), "file");
  EXPECT_STREQ(address_from_file("localhost", 4475, "").source_text(), "default");

  EXPECT_EQ(address_from_file("not a host", 4475, "/f.json").invalid,
            R"(Address not valid: streamdeck_ip "not a host" in TarnVistrel's settings file )"
            "(/f.json)");
  EXPECT_EQ(address_from_file("127.0.0.1", 99999, "/f.json").invalid,
            R"(Address not valid: streamdeck_port "99999" in TarnVistrel's settings file )"
            "(/f.json)");
}

TEST(AppAddress, OverrideNeedsBothKeysValid) {
  const AddressOverride absent = read_override(json{{"other", 1}});
  EXPECT_EQ(absent.kind, AddressOverride::Kind::absent);
  EXPECT_EQ(read_override(json()).kind, AddressOverride::Kind::absent);
  EXPECT_EQ(read_override(json::array()).kind, AddressOverride::Kind::absent);

  const AddressOverride valid =
      read_override(json{{"applicationAddress", "[fe80::2]"}, {"applicationPort", "8080"}});
  ASSERT_EQ(valid.kind, AddressOverride::Kind::valid);
  EXPECT_EQ(valid.address.host, "fe80::2");
  EXPECT_EQ(valid.address.port, 8080);
  EXPECT_STREQ(valid.address.source_text(), "plugin");

  const AddressOverride zero =
      read_override(json{{"applicationAddress", "h"}, {"applicationPort", 0}});
  EXPECT_EQ(zero.kind, AddressOverride::Kind::invalid);
  EXPECT_EQ(zero.problem, "Address not valid: applicationPort 0 in this plugin's settings");
}

TEST(PanelMessages, StatusCarriesTheAddressItsSourceAndTheActionName) {
  LinkStatus status;
  status.ready = false;
  status.reason = "Connection refused";
  status.address = address_from_file("192.168.1.20", 4475, "/home/u/config_1_10.json");
  EXPECT_EQ(status_message(status, "com.brightwick.tarnvistrel.channel3").dump(),
            R"({"actionName":"Pause/Resume All","actionNumber":3,"address":"192.168.1.20",)"
            R"("event":"status","file":"/home/u/config_1_10.json","port":4475,)"
            R"("reason":"Connection refused","source":"file","status":"Offline"})");
  status.ready = true;
  status.address.source = AppAddress::Source::plugin;
  const json ready = status_message(status, "com.brightwick.tarnvistrel.channel101");
  EXPECT_EQ(ready["reason"], "");
  EXPECT_EQ(ready["actionName"], "Zoom Toggle");
  EXPECT_FALSE(ready.contains("file"));
  EXPECT_EQ(status_message(status, "short")["actionNumber"], json());
  EXPECT_EQ(action_name(12), "");
}

TEST(PanelMessages, RequestsAreReadOrIgnored) {
  EXPECT_EQ(read_panel_request(json{{"request", "status"}}).kind, PanelRequest::Kind::status);
  for (const json& ignored :
       {json("status"), json::array(), json(), json{{"request", "Status"}}, json{{"x", 1}},
        json{{"request", "test"}, {"address", std::string(2000, 'a')}, {"port", 1}},
        json{{"request", "test"}, {"id", json::array()}, {"address", "h"}, {"port", 1}}}) {
    SCOPED_TRACE(ignored.dump());
    EXPECT_EQ(read_panel_request(ignored).kind, PanelRequest::Kind::ignored);
  }

  const PanelRequest test = read_panel_request(
      json{{"request", "test"}, {"id", 7}, {"address", " host "}, {"port", "1"}});
  ASSERT_EQ(test.kind, PanelRequest::Kind::test);
  EXPECT_EQ(test.invalid, "");
  EXPECT_EQ(test_result(test, true, "").dump(),
            R"({"address":"host","event":"testResult","id":7,"port":1,"reachable":true})");

  const PanelRequest bad =
      read_panel_request(json{{"request", "test"}, {"id", 8}, {"address", "h"}, {"port", "x"}});
  EXPECT_EQ(bad.invalid, R"(Address not valid: port "x")");
  EXPECT_EQ(test_result(bad, false, bad.invalid).dump(),
            R"({"address":"h","event":"testResult","id":8,"port":"x","reachable":false,)"
            R"("reason":"Address not valid: port \"x\""})");
}

}  // namespace
