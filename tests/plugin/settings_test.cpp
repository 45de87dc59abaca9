// The address setting and the settings panel, end to end: the plugin's own address in the host's
// global settings moves the link and back, invalid settings are ignored with one log line, the
// panel is told the status while visible and its connection tests are answered, and input that
// makes no sense is ignored without harm.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/plugin/plugin_harness.h"
#include "tests/support/eventually.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string kGetGlobalSettings = R"({"context":"PLUGINUUID","event":"getGlobalSettings"})";

std::string set_state(const std::string& context, int state) {
  return R"({"context":")" + context + R"(","event":"setState","payload":{"state":)" +
         std::to_string(state) + "}}";
}

class PluginSettings : public PluginTest {
 protected:
  void start_and_ask() {
    start_registered();
    ASSERT_TRUE(eventually([this] {
      const std::vector<std::string> texts = m_host.texts();
      return texts.size() >= 2 && texts[1] == kGetGlobalSettings;
    })) << "the plugin did not ask for its global settings right after registering";
  }
  void global_settings(const json& settings) {
    ASSERT_TRUE(m_host.send_text(
        json({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", settings}}}})
            .dump()));
  }
  // Payloads the plugin sent to panels, with the context each went to.
  std::vector<std::pair<std::string, json>> panel_messages() const {
    std::vector<std::pair<std::string, json>> result;
    for (const std::string& text : m_host.texts()) {
      const json message = json::parse(text);
      if (message.value("event", "") != "sendToPropertyInspector") continue;
      result.emplace_back(message.value("context", ""), message["payload"]);
    }
    return result;
  }
  // Waits for the next panel message after the first `seen` ones that `matches`.
  std::optional<json> next_panel_message(std::size_t seen,
                                         const std::function<bool(const json&)>& matches,
                                         std::chrono::milliseconds timeout = kWait) {
    std::optional<json> found;
    eventually(
        [&] {
          const auto messages = panel_messages();
          for (std::size_t i = seen; i < messages.size(); ++i) {
            if (matches(messages[i].second)) {
              found = messages[i].second;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  std::vector<std::string> log_messages() const {
    std::vector<std::string> lines;
    for (const std::string& text : m_host.texts()) {
      const json message = json::parse(text);
      if (message.value("event", "") == "logMessage")
        lines.push_back(message["payload"]["message"]);
    }
    return lines;
  }
  bool host_received(const std::string& text) const {
    for (const std::string& got : m_host.texts()) {
      if (got == text) return true;
    }
    return false;
  }
};

TEST_F(PluginSettings, OverrideMovesTheLinkAtOnceAndRemovingItMovesItBack) {
  start_and_ask();
  host_event("willAppear", "k", {{"state", 0}});
  ASSERT_TRUE(press_until_received(1, 1));

  WsPeer second;
  global_settings({{"applicationAddress", " 127.0.0.1 "}, {"applicationPort", second.port()}});
  EXPECT_TRUE(m_app->wait_for_closes(1)) << "the old connection was not closed";
  ASSERT_TRUE(second.wait_for_opens(1)) << "the link did not move";
  // The key went offline for the move and is ready again on the new link.
  EXPECT_TRUE(eventually([&] { return host_received(set_state("k", 1)); }));
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> messages = host_messages();
    return !messages.empty() && messages.back() == set_state("k", 0);
  }));
  send_key("keyDown", std::string(kActionPrefix) + "2", "k");
  ASSERT_TRUE(second.wait_for_frames(1));
  EXPECT_EQ(second.texts()[0], R"({"action":2,"event":"testEvent"})");

  // Other keys of the global settings do not matter; without the two, the file holds again.
  global_settings({{"theme", "dark"}});
  EXPECT_TRUE(second.wait_for_closes(1));
  ASSERT_TRUE(m_app->wait_for_opens(2));
  const std::size_t before = m_app->frame_count();
  ASSERT_TRUE(press_until_received(3, before + 1));
  EXPECT_EQ(m_app->frame(before).connection, 1);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(PluginSettings, InvalidStoredSettingIsIgnoredWithOneLogLineEach) {
  start_and_ask();
  ASSERT_TRUE(press_until_received(1, 1));
  struct Row {
    json settings;
    std::string named;  // what the log line must name
  };
  const Row rows[] = {
      {{{"applicationAddress", "127.0.0.1"}}, "applicationPort missing"},
      {{{"applicationPort", 4475}}, "applicationAddress missing"},
      {{{"applicationAddress", "127.0.0.1"}, {"applicationPort", 0}}, "applicationPort 0"},
      {{{"applicationAddress", "127.0.0.1"}, {"applicationPort", "99999"}},
       R"(applicationPort "99999")"},
      {{{"applicationAddress", "not a host"}, {"applicationPort", 4475}},
       R"(applicationAddress "not a host")"},
      {{{"applicationAddress", 5}, {"applicationPort", 4475}}, "applicationAddress 5"},
      {{{"applicationAddress", "127.0.0.1"}, {"applicationPort", 44.5}}, "applicationPort 44.5"},
  };
  std::size_t lines = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings.dump());
    global_settings(row.settings);
    global_settings(row.settings);  // sent again: still one line
    ASSERT_TRUE(eventually([&] { return log_messages().size() > lines; }));
    const std::vector<std::string> logged = log_messages();
    ASSERT_EQ(logged.size(), lines + 1) << ::testing::PrintToString(logged);
    EXPECT_NE(logged.back().find("Address not valid: " + row.named), std::string::npos)
        << logged.back();
    lines = logged.size();
    // The file's address is still used, on the same connection.
    ASSERT_TRUE(press_until_received(2, m_app->frame_count() + 1));
    EXPECT_EQ(m_app->opens(), 1);
  }
  EXPECT_TRUE(m_plugin.wait_for_line(
      "Ignoring this plugin's address setting (Address not valid: applicationPort missing in this "
      "plugin's settings); using TarnVistrel's settings file",
      1, kWait));
}

TEST_F(PluginSettings, VisiblePanelIsToldTheStatusAndEveryChangeUntilItCloses) {
  start_and_ask();
  ASSERT_TRUE(press_until_received(1, 1));
  host_event("propertyInspectorDidAppear", "pi");
  const std::optional<json> first =
      next_panel_message(0, [](const json& m) { return m.value("event", "") == "status"; });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, json({{"event", "status"},
                          {"status", "Ready"},
                          {"reason", ""},
                          {"address", "127.0.0.1"},
                          {"port", m_app->port()},
                          {"source", "file"},
                          {"file", config_path()},
                          {"actionName", "Pause/Resume All"},
                          {"actionNumber", 3}}));
  EXPECT_EQ(panel_messages()[0].first, "pi");

  // The application goes away: the visible panel hears it.
  std::size_t seen = panel_messages().size();
  m_app.reset();
  const std::optional<json> offline =
      next_panel_message(seen, [](const json& m) { return m.value("status", "") == "Offline"; });
  ASSERT_TRUE(offline.has_value());
  const std::string reason = (*offline)["reason"];
  EXPECT_TRUE(reason.rfind("Connection lost", 0) == 0 || reason.rfind("Connection refused", 0) == 0)
      << reason;

  // Asked on another key (a Linux host may ask before any appearance): answered there.
  seen = panel_messages().size();
  host_event("sendToPlugin", "other", {{"request", "status"}});
  ASSERT_TRUE(next_panel_message(seen, [](const json& m) { return m["status"] == "Offline"; }));
  EXPECT_EQ(panel_messages().back().first, "other");

  // Closed: nothing more, whatever happens to the link.
  host_event("propertyInspectorDidDisappear", "pi");
  host_event("sendToPlugin", "other", {{"request", "status"}});  // handled after the close
  ASSERT_TRUE(eventually([&] { return panel_messages().size() == seen + 2; }));
  m_app = std::make_unique<WsPeer>(static_cast<std::uint16_t>(first->at("port").get<int>()));
  host_event("willAppear", "k", {{"state", 1}});
  ASSERT_TRUE(eventually([&] { return host_received(set_state("k", 0)); }, 10s));
  EXPECT_EQ(panel_messages().size(), seen + 2);
}

TEST_F(PluginSettings, ConnectionTestsAnswerWithoutTouchingTheLinkAndBadRequestsAreIgnored) {
  start_and_ask();
  ASSERT_TRUE(press_until_received(1, 1));
  WsPeer other;
  const std::uint16_t nobody = WsPeer().port();
  struct Row {
    json request;
    bool reachable;
    std::string reason;  // its beginning
  };
  const Row rows[] = {
      {{{"request", "test"}, {"id", 1}, {"address", "127.0.0.1"}, {"port", other.port()}},
       true,
       ""},
      {{{"request", "test"}, {"id", 2}, {"address", "[::1]"}, {"port", nobody}},
       false,
       "Connection refused"},
      {{{"request", "test"}, {"id", 3}, {"address", "127.0.0.1"}, {"port", std::to_string(nobody)}},
       false,
       "Connection refused"},
      {{{"request", "test"}, {"id", 4}, {"address", "not a host"}, {"port", 4475}},
       false,
       "Address not valid"},
      {{{"request", "test"}, {"id", 5}, {"address", "127.0.0.1"}, {"port", "44x"}},
       false,
       "Address not valid"},
      {{{"request", "test"}, {"id", 6}, {"address", ""}, {"port", 4475}},
       false,
       "Address not valid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request.dump());
    const std::size_t seen = panel_messages().size();
    host_event("sendToPlugin", "pi", row.request);
    const std::optional<json> answer = next_panel_message(
        seen, [](const json& m) { return m.value("event", "") == "testResult"; }, 8s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["id"], row.request["id"]);
    EXPECT_EQ((*answer)["reachable"], row.reachable);
    if (!row.reachable) {
      const std::string reason = (*answer)["reason"];
      EXPECT_EQ(reason.rfind(row.reason, 0), 0u) << reason;
    }
  }
  // The test's connection carried nothing, and the real link stayed where it was.
  EXPECT_TRUE(other.wait_for_opens(1));
  EXPECT_TRUE(other.frames().empty());
  EXPECT_EQ(m_app->opens(), 1);

  // Requests that make no sense get no answer and change nothing.
  const std::size_t seen = panel_messages().size();
  const json ignored[] = {
      "status",
      json::array({"request", "status"}),
      json::object(),
      {{"request", 5}},
      {{"request", "Status"}},
      {{"request", "reboot"}},
      {{"request", "test"}, {"id", 9}, {"address", std::string(100000, 'a')}, {"port", 4475}},
      {{"request", "test"}, {"id", {{"nested", true}}}, {"address", "127.0.0.1"}, {"port", 1}},
  };
  for (const json& payload : ignored) host_event("sendToPlugin", "pi", payload);
  ASSERT_TRUE(m_host.send_text(R"({"event":"sendToPlugin","context":"pi","payload":)" +
                               std::string("[") + std::string(1 << 20, '1') + "]}"));
  host_event("sendToPlugin", "pi", {{"request", "status"}});  // handled after all of them
  ASSERT_TRUE(next_panel_message(seen, [](const json& m) { return m["event"] == "status"; }));
  EXPECT_EQ(panel_messages().size(), seen + 1);
  ASSERT_TRUE(press_until_received(2, m_app->frame_count() + 1));
  EXPECT_EQ(m_app->opens(), 1);
}

TEST_F(PluginSettings, InvalidAddressInTheFileIsNamedWithItsKeyValueAndFile) {
  write_config("not a host", m_app->port());
  start_and_ask();
  send_key("keyDown", std::string(kActionPrefix) + "1", "k1");
  ASSERT_TRUE(eventually([&] { return host_received(R"({"context":"k1","event":"showAlert"})"); }));
  const std::string reason =
      "Address not valid: streamdeck_ip \"not a host\" in TarnVistrel's "
      "settings file (" +
      config_path() + ")";
  // The log line follows the alert, from the thread that found the press lost.
  ASSERT_TRUE(eventually([&] { return !log_messages().empty(); }));
  ASSERT_EQ(log_messages().size(), 1u);
  EXPECT_EQ(log_messages()[0], "Key presses cannot reach TarnVistrel: " + reason);

  host_event("propertyInspectorDidAppear", "pi");
  const std::optional<json> status =
      next_panel_message(0, [](const json& m) { return m.value("event", "") == "status"; });
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["status"], "Offline");
  EXPECT_EQ((*status)["reason"], reason);
  EXPECT_EQ((*status)["address"], "not a host");
  EXPECT_EQ(m_app->opens(), 0);

  // A valid setting of the plugin overrides the file.
  global_settings({{"applicationAddress", "127.0.0.1"}, {"applicationPort", m_app->port()}});
  ASSERT_TRUE(press_until_received(5, 1));
  const std::optional<json> ready =
      next_panel_message(1, [](const json& m) { return m.value("status", "") == "Ready"; });
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ((*ready)["source"], "plugin");
  EXPECT_FALSE(ready->contains("file"));
}

}  // namespace
}  // namespace tarn::testing
