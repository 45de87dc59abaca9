// Plugin faults, end to end: a burst of host messages mixing valid and malformed ones, an
// application that ends the link under a burst of presses or never answers its handshake, and a
// process started without HOME. Nothing may crash, hang, reorder or send a press twice.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/plugin_harness.h"
#include "tests/support/eventually.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string press(const std::string& action) {
  return R"({"action":")" + action +
         R"(","context":"ctx","device":"DEVICE","event":"keyDown","payload":{}})";
}

std::string press(int number) { return press(kActionPrefix + std::to_string(number)); }

std::string action_frame(int n) {
  return "{\"action\":" + std::to_string(n) + ",\"event\":\"testEvent\"}";
}

// The number of each frame the application received, in arrival order; -1 for a frame that is
// not an action frame.
std::vector<int> numbers_of(const std::vector<WsFrame>& frames) {
  std::vector<int> numbers;
  const std::string head = "{\"action\":";
  for (const WsFrame& frame : frames) {
    int n = -1;
    if (frame.payload.rfind(head, 0) == 0) n = std::atoi(frame.payload.c_str() + head.size());
    numbers.push_back(frame.payload == action_frame(n) ? n : -1);
  }
  return numbers;
}

class PluginFaults : public PluginTest {
 protected:
  // What the plugin wrote so far, for failure messages.
  std::string output() const {
    std::string text;
    for (const std::string& line : m_plugin.lines()) text += line + "\n";
    return text;
  }
};

TEST_F(PluginFaults, BurstOfHostMessagesDeliversEveryValidPressInOrder) {
  constexpr int kMessages = 10000;
  const std::string prefix = kActionPrefix;
  const std::vector<std::string> malformed = {
      R"({"event":"keyDown","action":")",                    // cut off
      "not json",                                            //
      "[1,2,3]",                                             // not an object
      "",                                                    //
      press(prefix + "X"),                                   // no number
      press("short"),                                        // shorter than the prefix
      press(prefix + "99999999999999999999"),                // out of range
      R"({"event":"KeyDown","action":")" + prefix + "5\"}",  // wrong case
      R"({"event":"keyUp","action":")" + prefix + "5\"}",    // not a press
      R"({"event":"willAppear","context":"c1"})",            //
      R"({"event":"keyDown","action":5})",                   // number instead of text
      R"({"event":"keyDown","action":"\ud800"})",            // a lone surrogate
  };
  start_registered();
  ASSERT_TRUE(press_until_received(-1, 1));

  int valid = 0;
  for (int i = 0; i < kMessages; ++i) {
    if (i % 3 == 0) {
      ASSERT_TRUE(m_host.send_text(press(valid++))) << i << "\n" << output();
    } else {
      ASSERT_TRUE(m_host.send_text(malformed[static_cast<std::size_t>(i) % malformed.size()]))
          << i << "\n"
          << output();
    }
  }
  EXPECT_TRUE(m_app->wait_for_frames(1 + static_cast<std::size_t>(valid), 60s));

  std::vector<int> expected = {-1};
  for (int n = 0; n < valid; ++n) expected.push_back(n);
  const std::vector<int> received = numbers_of(m_app->frames());
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(m_host.close(1000));
  EXPECT_EQ(wait_exit(), std::optional<int>(0));
}

TEST_F(PluginFaults, ApplicationDroppingTheLinkMidBurstSendsNothingTwiceAndNextPressReconnects) {
  constexpr int kPresses = 1000;
  constexpr std::size_t kDropAfter = 100;
  start_registered();
  ASSERT_TRUE(press_until_received(0, 1));

  std::thread presses([this] {
    for (int n = 1; n <= kPresses; ++n) {
      m_host.send_text(press(n));
      std::this_thread::sleep_for(200us);
    }
  });
  const bool received_some = m_app->wait_for_frames(kDropAfter, 30s);
  m_app->drop();
  presses.join();
  EXPECT_TRUE(received_some);

  // The next press reaches the application on a new connection.
  const int next = kPresses + 1;
  bool reconnected = false;
  for (const auto deadline = Clock::now() + 30s; !reconnected && Clock::now() < deadline;) {
    m_host.send_text(press(next));
    std::this_thread::sleep_for(200ms);
    const std::vector<WsFrame> frames = m_app->frames();
    reconnected = frames.back().connection > 0 && frames.back().payload == action_frame(next);
  }
  EXPECT_TRUE(reconnected);

  // Every number arrived at most once and in the order pressed, across all connections (the
  // retried last press may arrive more than once).
  const std::vector<int> received = numbers_of(m_app->frames());
  ASSERT_GE(received.size(), kDropAfter);
  for (std::size_t i = 1; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(received[i - 1], 0);
    if (received[i] != next) {
      EXPECT_LT(received[i - 1], received[i]);
    }
  }
  EXPECT_EQ(wait_exit(0ms), std::nullopt) << "the plugin is still running";
}

// The application accepts the TCP connection and never answers: the one connection opened at
// start-up keeps its handshake (it may take 5 s) instead of being replaced by a press, each press
// waits for it at most 1 s and is then alerted, and other host events are answered meanwhile.
TEST_F(PluginFaults, ApplicationNeverAnsweringTheHandshakeAlertsEachPressOnItsOneConnection) {
  SilentListener silent;
  write_config("127.0.0.1", silent.port());
  start_registered();
  ASSERT_TRUE(silent.wait_for_accepts(1));
  const auto first_connection = Clock::now();

  const auto alerts = [this] {
    int count = 0;
    for (const std::string& text : host_messages()) {
      count += text.find("\"showAlert\"") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    send_key("keyDown", kActionPrefix + std::to_string(n), "k" + std::to_string(n));
    // Answered while the press waits: the key's state, at once.
    ASSERT_TRUE(m_host.send_text(R"({"event":"willAppear","context":"w)" + std::to_string(n) +
                                 R"(","payload":{"state":0}})"));
    EXPECT_TRUE(eventually([&] { return alerts() == n + 1; }, 4s)) << output();
  }
  const std::vector<std::string> messages = host_messages();
  // The states came before the alerts of the presses that were waiting when they were asked for.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], R"({"context":"w0","event":"setState","payload":{"state":1}})");
  // No press replaced the connection during its handshake's 5 s.
  if (Clock::now() - first_connection < 4500ms) {
    EXPECT_FALSE(silent.wait_for_accepts(2, 0ms)) << output();
  }

  EXPECT_TRUE(m_host.close(1000));
  EXPECT_EQ(wait_exit(), std::optional<int>(0)) << output();
}

// Without HOME there is no configuration file and no application folder: the plugin still
// registers, handles presses (towards the default address, where nothing listens here) and ends
// normally; the application peer, whose address only the missing file names, hears nothing.
TEST_F(PluginFaults, WithoutHomeThePluginRegistersAndForwardsNothing) {
  start_plugin(host_args(), {{"HOME", std::nullopt}});
  ASSERT_TRUE(m_host.wait_for_frames(1, kWait)) << "no registration";
  EXPECT_EQ(m_host.texts()[0], R"({"event":"registerPlugin","uuid":"PLUGINUUID"})");

  for (int n = 0; n < 3; ++n) send_key("keyDown", kActionPrefix + std::to_string(n));
  EXPECT_TRUE(m_host.send_text(R"({"event":"willAppear","context":"c"})"));
  EXPECT_FALSE(m_app->wait_for_opens(1, 500ms));
  EXPECT_TRUE(m_app->frames().empty());

  EXPECT_TRUE(m_host.close(1000));
  EXPECT_EQ(wait_exit(), std::optional<int>(0));
}

}  // namespace
}  // namespace tarn::testing
