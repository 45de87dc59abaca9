// The keys show whether the application is reachable, end to end: the real plugin against a
// loopback host and application that come and go. Every visible key ends in the state the link
// asks for (1 "Offline" while the application is away, 0 "Ready" once it is back), with one
// setState per change and key, and the link kept up in the background carries the next press.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/plugin/plugin_harness.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string set_state(const std::string& context, int state) {
  return R"({"context":")" + context + R"(","event":"setState","payload":{"state":)" +
         std::to_string(state) + "}}";
}

std::string action_frame(int n) {
  return "{\"action\":" + std::to_string(n) + ",\"event\":\"testEvent\"}";
}

class PluginKeyStates : public PluginTest {
 protected:
  void appear(const std::string& context, int shown) {
    const nlohmann::json message = {
        {"event", "willAppear"},
        {"action", std::string(kActionPrefix) + "1"},
        {"context", context},
        {"device", "DEVICE"},
        {"payload", {{"settings", nlohmann::json::object()}, {"state", shown}}}};
    ASSERT_TRUE(m_host.send_text(message.dump()));
  }

  // Waits until the host has received exactly `expected` after the registration (and fails at
  // once on anything else); false with the difference when the deadline passes first.
  ::testing::AssertionResult wait_messages(const std::vector<std::string>& expected,
                                           Clock::time_point deadline) {
    for (;;) {
      const std::vector<std::string> got = host_messages();
      const bool prefix =
          got.size() <= expected.size() && std::equal(got.begin(), got.end(), expected.begin());
      if (!prefix || got == expected || Clock::now() > deadline) {
        if (got == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "host received " << ::testing::PrintToString(got) << ", expected "
               << ::testing::PrintToString(expected)
               << "; plugin wrote: " << ::testing::PrintToString(m_plugin.lines());
      }
      m_host.wait_for_frames(got.size() + 2, 5ms);
    }
  }
  ::testing::AssertionResult wait_messages(const std::vector<std::string>& expected) {
    return wait_messages(expected, Clock::now() + kWait);
  }
};

TEST_F(PluginKeyStates, ApplicationAbsentStartedAndStoppedTurnsTheKeysOfflineReadyOffline) {
  const std::uint16_t port = m_app->port();
  m_app.reset();  // nothing listens at the configured address
  start_registered();

  // Keys appearing while the application is absent: only those showing "Ready" are told.
  appear("a-ready", 0);
  appear("b-offline", 1);
  appear("c-gone", 0);
  std::vector<std::string> expected = {set_state("a-ready", 1), set_state("c-gone", 1)};
  ASSERT_TRUE(wait_messages(expected));
  send_key("willDisappear", std::string(kActionPrefix) + "1", "c-gone");

  // The application starts: the background retries find it, and every visible key turns ready
  // within 6 s, without a key press.
  m_app = std::make_unique<WsPeer>(port);
  expected.insert(expected.end(), {set_state("a-ready", 0), set_state("b-offline", 0)});
  ASSERT_TRUE(wait_messages(expected, Clock::now() + 6s));
  ASSERT_TRUE(m_app->wait_for_opens(1));

  // A press travels on the link kept open, without a new connection.
  const int pings = m_app->pings();
  send_key("keyDown", std::string(kActionPrefix) + "5", "a-ready");
  ASSERT_TRUE(m_app->wait_for_frames(1));
  ASSERT_TRUE(wait_confirmed(*m_app, pings));
  EXPECT_EQ(m_app->frames()[0].payload, action_frame(5));
  EXPECT_EQ(m_app->frames()[0].connection, 0);
  EXPECT_EQ(m_app->opens(), 1);

  // The application stops: the keys still visible turn offline, each once.
  m_app.reset();
  expected.insert(expected.end(), {set_state("a-ready", 1), set_state("b-offline", 1)});
  EXPECT_TRUE(wait_messages(expected));
}

TEST_F(PluginKeyStates, WakeRetriesAtOnceEvenWhenTheBackoffIsAtItsCap) {
  const std::uint16_t port = m_app->port();
  m_app.reset();
  start_registered();
  appear("k", 0);
  ASSERT_TRUE(wait_messages({set_state("k", 1)}));
  // The attempt at construction and the background ones 0.5, 1, 2 and 4 s apart: the next one
  // waits the full 5 s.
  ASSERT_TRUE(m_plugin.wait_for_line("OnFail", 5, 30s));

  m_app = std::make_unique<WsPeer>(port);
  ASSERT_TRUE(m_host.send_text(R"({"event":"systemDidWakeUp"})"));
  const auto woke = Clock::now();
  EXPECT_TRUE(wait_messages({set_state("k", 1), set_state("k", 0)}, woke + 1s));
}

TEST_F(PluginKeyStates, IdleOfflinePluginTellsEachKeyOnceAndThenNothing) {
  m_app.reset();
  start_registered();
  appear("a", 0);
  appear("b", 0);
  appear("c", 1);
  const std::vector<std::string> expected = {set_state("a", 1), set_state("b", 1)};
  ASSERT_TRUE(wait_messages(expected));
  // Background attempts keep failing (several of them: the constructor's, then 0.5, 1 and 2 s
  // apart); none of them repeats anything to the host.
  ASSERT_TRUE(m_plugin.wait_for_line("OnFail", 4, 30s));
  EXPECT_EQ(host_messages(), expected);
}

TEST_F(PluginKeyStates, KeyAppearingInTheWrongStateWhileTheApplicationIsUpIsCorrected) {
  start_registered();
  ASSERT_TRUE(press_until_received(0, 1));  // the link is up
  appear("ready", 0);
  appear("kept-offline", 1);  // state 1 kept in the profile from a run without the application
  appear("ready-again", 0);
  EXPECT_TRUE(wait_messages({set_state("kept-offline", 0)}));
  // Handled after the appearances: nothing else was sent for them.
  ASSERT_TRUE(press_until_received(1, m_app->frame_count() + 1));
  EXPECT_TRUE(wait_messages({set_state("kept-offline", 0)}));
}

}  // namespace
}  // namespace tarn::testing
