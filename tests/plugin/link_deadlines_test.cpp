// The plugin's promises on a link that fails, end to end with the real executable: a press the
// application does not confirm is alerted and never sent again, a wake that meets the link's end
// never freezes the plugin, every panel test is answered (busy when it cannot run), and a name
// lookup that never answers keeps the press deadline and the exit.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/plugin/plugin_harness.h"
#include "tests/support/eventually.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

std::string alert(const std::string& context) {
  return R"({"context":")" + context + R"(","event":"showAlert"})";
}

std::string set_state(const std::string& context, int state) {
  return R"({"context":")" + context + R"(","event":"setState","payload":{"state":)" +
         std::to_string(state) + "}}";
}

class PluginLinkDeadlines : public PluginTest {
 protected:
  void test_request(const std::string& context, int id, const std::string& address, int port) {
    host_event("sendToPlugin", context,
               {{"request", "test"}, {"id", id}, {"address", address}, {"port", port}});
  }
  int count_host(const std::string& text) const {
    int count = 0;
    for (const std::string& got : m_host.texts()) count += got == text ? 1 : 0;
    return count;
  }
  // The answer to the test with `id`, once it came.
  std::optional<json> test_answer(int id, std::chrono::milliseconds timeout = kWait) {
    std::optional<json> found;
    eventually(
        [&] {
          for (const std::string& text : m_host.texts()) {
            const json message = json::parse(text);
            if (message.value("event", "") != "sendToPropertyInspector") continue;
            const json& payload = message["payload"];
            if (payload.value("event", "") == "testResult" && payload.value("id", -1) == id) {
              found = payload;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
};

// Presses made while the application reads but never answers a ping: each is alerted, the key
// turns Offline, the connection is reset (no closing handshake), and once pongs come again the
// next press is delivered on a new connection; no press reaches the application twice.
TEST_F(PluginLinkDeadlines, UnconfirmedPressesAreAlertedAndNeverSentAgain) {
  start_registered();
  host_event("willAppear", "k1", {{"state", 0}});
  ASSERT_TRUE(press_until_received(1, 1));
  m_app->set_answer_pings(false);
  const std::vector<std::string> keys = {"k1", "k2", "k3"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    send_key("keyDown", kActionPrefix + std::to_string(10 + i), keys[i]);
  }
  for (const std::string& key : keys) {
    EXPECT_TRUE(eventually([&] { return count_host(alert(key)) == 1; }, kWait)) << key;
  }
  EXPECT_TRUE(eventually([&] { return count_host(set_state("k1", 1)) >= 1; }, kWait));
  ASSERT_TRUE(m_app->wait_for_closes(1));
  EXPECT_EQ(m_app->remote_close_code(), 1006) << "the lost link was closed with a handshake";
  EXPECT_GE(m_plugin.count_lines("Confirm timeout"), 1);

  m_app->set_answer_pings(true);
  ASSERT_TRUE(m_app->wait_for_opens(2, 10s));
  const std::size_t before = m_app->frame_count();
  ASSERT_TRUE(press_until_received(20, before + 1));
  std::vector<std::string> texts = m_app->texts();
  for (int action : {10, 11, 12}) {
    const std::string frame = "{\"action\":" + std::to_string(action) + ",\"event\":\"testEvent\"}";
    EXPECT_LE(std::count(texts.begin(), texts.end(), frame), 1) << "sent again: " << action;
  }
}

// The application's end and a wake, together, again and again: the plugin keeps answering (each
// press delivered or alerted) and exits when the host goes.
TEST_F(PluginLinkDeadlines, WakeMeetingTheLinksEndNeverFreezesThePlugin) {
  start_registered();
  ASSERT_TRUE(press_until_received(1, 1));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    m_app->drop();
    ASSERT_TRUE(m_host.send_text(R"({"event":"systemDidWakeUp"})"));
    const std::string key = "w" + std::to_string(round);
    const std::size_t frames = m_app->frame_count();
    send_key("keyDown", std::string(kActionPrefix) + "5", key);
    EXPECT_TRUE(eventually(
        [&] { return m_app->frame_count() > frames || count_host(alert(key)) == 1; }, kWait))
        << ::testing::PrintToString(m_plugin.lines());
  }
  m_host.close();
  EXPECT_EQ(wait_exit(), std::optional<int>(0));
}

// One test per panel at a time, at most 20 starts in 10 s over all panels; the rest are answered
// busy at once, in the shape the panel expects.
TEST_F(PluginLinkDeadlines, EveryTestIsAnsweredAndBusyOnesSaySo) {
  SilentListener silent;  // a test of it runs until its handshake deadline
  const std::uint16_t nobody = WsPeer().port();
  start_registered();
  test_request("pa", 1, "127.0.0.1", silent.port());
  ASSERT_TRUE(silent.wait_for_accepts(1));
  test_request("pa", 2, "127.0.0.1", silent.port());
  const std::optional<json> busy = test_answer(2);
  ASSERT_TRUE(busy);
  EXPECT_EQ(*busy, json({{"event", "testResult"},
                         {"id", 2},
                         {"reachable", false},
                         {"busy", true},
                         {"reason",
                          "Busy: a test is already running or too many ran just now; try again "
                          "in a few seconds"},
                         {"address", "127.0.0.1"},
                         {"port", silent.port()}}));

  // 19 more starts fill the window; the 20th other panel is turned away.
  for (int k = 0; k < 20; ++k) {
    test_request("p" + std::to_string(k), 100 + k, "127.0.0.1", nobody);
    const std::optional<json> answer = test_answer(100 + k);
    ASSERT_TRUE(answer) << k;
    EXPECT_EQ(answer->value("busy", false), k == 19) << answer->dump();
    if (k < 19) {
      EXPECT_EQ(answer->value("reason", ""), "Connection refused");
    }
  }
  const std::optional<json> first = test_answer(1, 10s);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->value("reachable", true));
  EXPECT_FALSE(first->contains("busy"));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A host name whose lookup never returns: the press is alerted at its deadline, the panel's test
// of such a name is answered, and the plugin exits promptly once the host connection ends.
TEST_F(PluginLinkDeadlines, HungLookupKeepsEveryDeadline) {
  write_config("app.hang.test", 4475);
  start_plugin(host_args(), {{"LD_PRELOAD", std::string(TARN_HUNG_LOOKUP_LIBRARY)}});
  ASSERT_TRUE(m_host.wait_for_frames(1, kWait));
  send_key("keyDown", std::string(kActionPrefix) + "3", "k");
  EXPECT_TRUE(eventually([&] { return count_host(alert("k")) == 1; }, kWait));
  test_request("pa", 1, "panel.hang.test", 4475);
  const std::optional<json> answer = test_answer(1, 10s);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->value("reachable", true));
  EXPECT_EQ(answer->value("reason", "").rfind("Host name not found", 0), 0u) << answer->dump();
  // Under way again: a press started a new lookup, which hangs too.
  send_key("keyDown", std::string(kActionPrefix) + "3", "k");
  m_host.close();
  EXPECT_EQ(wait_exit(3s), std::optional<int>(0)) << "the exit waited for the lookup";
}
#endif

}  // namespace
}  // namespace tarn::testing
