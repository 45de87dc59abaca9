// What the host sees of presses the application link cannot carry, and how a press restarts a
// lost link: the alert on the key of every lost press, one log line per run of them, nothing for
// delivered or malformed presses, and the restarting press as the new link's first frame.
#include <string>
#include <vector>

#include "tests/plugin/plugin_harness.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;

std::string action_frame(int n) {
  return "{\"action\":" + std::to_string(n) + ",\"event\":\"testEvent\"}";
}

std::string alert(const std::string& context) {
  return R"({"context":")" + context + R"(","event":"showAlert"})";
}

std::string log_line(int port) {
  return R"({"event":"logMessage","payload":{"message":"TarnVistrel is not reachable at 127.0.0.1:)" +
         std::to_string(port) + R"(: Connection refused"}})";
}

class PluginLostPresses : public PluginTest {
 protected:
  enum class Outcome { delivered, alerted, none };

  // Presses channel `number` on key `context` and waits until the application has received its
  // frame or the host its alert.
  Outcome press(int number, const std::string& context) {
    const std::size_t frames = m_app ? m_app->frame_count() : 0;
    const int pings = m_app ? m_app->pings() : 0;
    const std::size_t host_frames = m_host.frame_count();
    send_key("keyDown", kActionPrefix + std::to_string(number), context);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      // Delivered once the application has confirmed it (before a drop could make it alerted).
      if (m_app && m_app->frame_count() > frames) {
        return wait_confirmed(*m_app, pings) ? Outcome::delivered : Outcome::none;
      }
      const std::size_t now = m_host.frame_count();
      for (std::size_t i = host_frames; i < now; ++i) {
        if (m_host.frame(i).payload == alert(context)) return Outcome::alerted;
      }
      m_host.wait_for_frames(now + 1, 1ms);
    }
    return Outcome::none;
  }

  // The application ends the link (and with `stop_app` goes away); returns once the plugin has
  // seen every link it had opened end (a press racing that end would be lost silently, by
  // design). Links the plugin reopens in the background afterwards do not count.
  void drop_link(bool stop_app = false) {
    const int closes = m_plugin.count_lines("OnClose");
    const int opened = m_plugin.count_lines("OnOpen");
    if (stop_app) {
      m_app.reset();
    } else {
      m_app->drop();
    }
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (int now = closes; now == closes || now < opened; now = m_plugin.count_lines("OnClose")) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the plugin did not see the end";
      m_plugin.wait_for_line("OnClose", now + 1, 1ms);
    }
  }
};

TEST_F(PluginLostPresses, EachLostPressAlertsItsKeyAndEachRunLogsOnce) {
  const int port = m_app->port();
  m_app.reset();  // nothing listens at the configured address
  start_registered();

  EXPECT_EQ(press(1, "k1"), Outcome::alerted);
  EXPECT_EQ(press(2, "k2"), Outcome::alerted);
  send_key("keyDown", std::string(kActionPrefix) + "X", "bad");  // malformed: no message
  EXPECT_EQ(press(3, "k3"), Outcome::alerted);
  EXPECT_EQ(host_messages(),
            (std::vector<std::string>{alert("k1"), log_line(port), alert("k2"), alert("k3")}));

  // The application comes back: the next press restarts the link and is delivered (a press
  // whose restart misses the link's start on a busy machine is lost with an alert, still inside
  // the same run); a delivered press sends the host nothing and ends the run.
  m_app = std::make_unique<WsPeer>(port);
  std::vector<std::string> expected = host_messages();
  int n = 4;
  for (Outcome outcome = Outcome::none; outcome != Outcome::delivered; ++n) {
    const std::string context = "r" + std::to_string(n);
    outcome = press(n, context);
    ASSERT_NE(outcome, Outcome::none) << n;
    if (outcome == Outcome::alerted) expected.push_back(alert(context));
  }
  EXPECT_EQ(press(n, "up"), Outcome::delivered);
  EXPECT_EQ(host_messages(), expected);

  // It goes away again: a new run, logged once more.
  drop_link(/*stop_app=*/true);
  EXPECT_EQ(press(20, "d1"), Outcome::alerted);
  EXPECT_EQ(press(21, "d2"), Outcome::alerted);
  expected.insert(expected.end(), {alert("d1"), log_line(port), alert("d2")});
  EXPECT_EQ(host_messages(), expected);
}

// Each retry carries its own number, so the frame that opens a new connection tells which
// press restarted the link: it must be that press itself, not a later one.
TEST_F(PluginLostPresses, PressThatRestartsTheLinkIsTheFirstFrameOnTheNewConnection) {
  start_registered();
  ASSERT_TRUE(press_until_received(0, 1));
  int number = 1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    drop_link();
    const int connection = m_app->opens();  // index of the next connection
    Outcome outcome = Outcome::none;
    while (outcome != Outcome::delivered) {
      outcome = press(number, "k" + std::to_string(number));
      ASSERT_NE(outcome, Outcome::none) << number;
      ++number;
    }
    const std::vector<WsFrame> frames = m_app->frames();
    ASSERT_GE(frames.back().connection, connection);
    const int opened_by = frames.back().connection;
    std::size_t first = 0;
    while (frames[first].connection != opened_by) ++first;
    EXPECT_EQ(first, frames.size() - 1) << "the new connection carried an earlier frame";
    EXPECT_EQ(frames[first].payload, action_frame(number - 1));
  }
}

// A malformed press is dropped without a message, but the restart it makes first stays.
TEST_F(PluginLostPresses, MalformedPressWhileTheLinkIsDownStillRestartsIt) {
  start_registered();
  ASSERT_TRUE(press_until_received(0, 1));
  drop_link();
  const int opens = m_app->opens();
  const std::size_t frames = m_app->frame_count();

  send_key("keyDown", std::string(kActionPrefix) + "X", "bad");
  EXPECT_TRUE(m_app->wait_for_opens(opens + 1, kWait));
  ASSERT_TRUE(press_until_received(7, frames + 1));
  for (std::size_t i = frames; i < m_app->frame_count(); ++i) {
    EXPECT_EQ(m_app->frame(i).payload, action_frame(7));
  }
  for (const std::string& message : host_messages()) {
    EXPECT_EQ(message.find("\"bad\""), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace tarn::testing
