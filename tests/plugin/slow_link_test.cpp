// The plugin against an application on a slow network (its WebSocket handshake answered late),
// one that never answers a closing handshake, and one that died during a sleep: an opening
// connection is never thrown away, a press waits for it at most a second and is otherwise
// alerted, and neither the host's events nor the plugin's exit wait for the application.
#include "tests/support/slow_link.h"

#include <chrono>
#include <future>
#include <string>

#include "tests/plugin/plugin_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PluginSlowLink, HandshakesAnsweredLateStillCarryThePresses) {
  for (const SlowLinkCase& slow_case : slow_link_cases()) {
    SCOPED_TRACE(slow_case.what);
    TempDir root("plugin-slow-link");
    const std::string bundle = root.path() + "/Plugins/com.brightwick.tarnvistrel.sdPlugin";
    std::filesystem::create_directories(bundle + "/bin");
    std::filesystem::create_directories(root.path() + "/home");
    const std::string executable = bundle + "/bin/tarnvistrel-streamdeck";
    std::filesystem::copy_file(TARN_PLUGIN_EXECUTABLE, executable);

    SlowLinkSetup setup;
    setup.program = executable;
    setup.home = root.path() + "/home";
    setup.handshake = slow_case.handshake;
    setup.presses = slow_case.presses;
    const SlowLinkResult result = run_slow_link(setup);
    std::printf("[ figures  ] %s: %s\n", slow_case.what, describe(result).c_str());
    EXPECT_EQ(slow_link_problems(slow_case, result), "") << result.transcript;
  }
}

class PluginSlowPeer : public PluginTest {
 protected:
  std::string output() const {
    std::string text;
    for (const std::string& line : m_plugin.lines()) text += line + "\n";
    return text;
  }
};

// The application's thread is stuck (it stopped reading): the plugin's closing handshake is
// never answered, yet the plugin ends soon after the host connection does, well inside the
// handshake's 5 s timeout, and the press handed over before still arrived.
TEST_F(PluginSlowPeer, ExitDoesNotWaitForAnApplicationThatNeverAnswersTheClose) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  m_app->set_on_frame([released](const WsFrame&) { released.wait_for(20s); });
  start_registered();
  // The press arrives, but the stuck application cannot confirm it (the plugin alerts it).
  send_key("keyDown", kActionPrefix + std::string("4"));
  ASSERT_TRUE(m_app->wait_for_frames(1));

  ASSERT_TRUE(m_host.close(1000));
  const auto closed = Clock::now();
  const std::optional<int> status = wait_exit(10s);
  const auto took = Clock::now() - closed;
  release.set_value();
  EXPECT_EQ(status, std::optional<int>(0));
  EXPECT_LT(took, 2500ms) << "the plugin waited for the closing handshake\n" << output();
  EXPECT_EQ(m_app->texts().at(0), R"({"action":4,"event":"testEvent"})");
}

// After a wake, a link to an application that no longer answers (it died during the sleep) is
// found out by one ping instead of the keep-alive's 10 s: the key turns offline, and a press
// made right after the wake never goes silently into the dead connection.
TEST_F(PluginSlowPeer, WakeFindsADeadLinkAtOnceAndNoPressGoesIntoIt) {
  start_registered();
  ASSERT_TRUE(press_until_received(0, 1));
  const std::size_t before = m_app->frame_count();
  ASSERT_TRUE(m_host.send_text(
      R"({"event":"willAppear","context":"k","payload":{"state":0}})"));  // shown Ready
  m_app->set_answer_pings(false);

  ASSERT_TRUE(m_host.send_text(R"({"event":"systemDidWakeUp"})"));
  send_key("keyDown", std::string(kActionPrefix) + "9", "after-wake");
  const std::string offline = R"({"context":"k","event":"setState","payload":{"state":1}})";
  const std::string alert = R"({"context":"after-wake","event":"showAlert"})";
  EXPECT_TRUE(eventually(
      [&] {
        for (const std::string& text : host_messages()) {
          if (text == offline) return true;
        }
        return false;
      },
      4s))
      << output();
  // The press was either alerted or carried by a new connection, never by the first one.
  EXPECT_TRUE(eventually(
      [&] {
        for (const std::string& text : host_messages()) {
          if (text == alert) return true;
        }
        return m_app->frame_count() > before;
      },
      4s))
      << output();
  for (std::size_t i = before; i < m_app->frame_count(); ++i) {
    EXPECT_NE(m_app->frame(i).connection, 0) << m_app->frame(i).payload;
  }
}

}  // namespace
}  // namespace tarn::testing
