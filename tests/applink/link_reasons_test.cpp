// Why the application link is not running, as people are told, and the link's checks of a peer
// that may be gone: the wake check's ping and the bounded wait for a closing handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "applink/StreamdeckClient.h"
#include "tests/support/eventually.h"
#include "tests/support/ws_peer.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using tarn::testing::eventually;
using tarn::testing::SilentListener;
using tarn::testing::WsPeer;

bool starts_with(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

TEST(StreamdeckClientReasons, EachFailureNamesItsReason) {
  WsPeer refusing;
  refusing.set_refuse_handshakes(403);
  SilentListener silent;
  const std::uint16_t nobody = WsPeer().port();
  struct Row {
    const char* what;
    std::string host;
    int port;
    std::string reason;  // the beginning of the reason
    std::string detail;  // a part of it, or ""
  };
  const Row rows[] = {
      {"nothing listening", "127.0.0.1", nobody, "Connection refused", ""},
      {"handshake answered 403", "127.0.0.1", refusing.port(),
       "The application refused the connection", "403"},
      {"unknown host name", "no-such-host.invalid", 4475, "Host name not found", ""},
      {"port out of range", "127.0.0.1", 70000, "Address not valid", "70000"},
      {"handshake never answered", "127.0.0.1", silent.port(), "No answer (timed out)", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StreamdeckClient client;
    const std::string before = client.reason();
    testing::internal::CaptureStdout();
    client.start(row.port, row.host, 0ms);
    // The handshake's own timeout is 5 s.
    const bool settled = eventually([&] { return !client.connecting(); }, 15s);
    const bool running = client.running();
    const std::string reason = client.reason();
    client.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, "");
    ASSERT_TRUE(settled) << out;
    EXPECT_FALSE(running);
    EXPECT_TRUE(starts_with(reason, row.reason)) << reason << "\n" << out;
    EXPECT_NE(reason.find(row.detail), std::string::npos) << reason;
  }
}

TEST(StreamdeckClientReasons, OpenLinkHasNoReasonAndAnEndedOneWasLost) {
  WsPeer app;
  StreamdeckClient client;
  testing::internal::CaptureStdout();
  client.start(app.port(), "127.0.0.1", 0ms);
  const bool opened = eventually([&] { return client.running(); }) && app.wait_for_opens(1);
  const std::string while_open = client.reason();
  const bool closed = app.close(1000);
  const bool ended = eventually([&] { return !client.running(); });
  const std::string after = client.reason();
  client.stop();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(opened) << out;
  EXPECT_EQ(while_open, "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ended) << out;
  EXPECT_TRUE(starts_with(after, "Connection lost")) << after;
}

TEST(StreamdeckClientReasons, WakeCheckKeepsAnAnsweringPeerAndEndsASilentOne) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answers" : "silent");
    WsPeer app;
    app.set_answer_pings(answers);
    StreamdeckClient client;
    client.set_keepalive(std::chrono::hours(1));  // only the check pings
    testing::internal::CaptureStdout();
    client.start(app.port(), "127.0.0.1", 0ms);
    const bool opened = eventually([&] { return client.running(); });
    client.check_alive(300ms);
    const bool pinged = eventually([&] { return app.pings() == 1; });
    const bool settled = eventually([&] { return !client.checking(); });
    const bool running = client.running();
    client.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(settled);
    EXPECT_EQ(running, answers) << out;
    EXPECT_EQ(out.find("Ping timeout") != std::string::npos, !answers) << out;
  }
}

TEST(StreamdeckClientReasons, CheckOfALinkThatIsNotOpenDoesNothing) {
  StreamdeckClient never_started;
  never_started.check_alive(100ms);
  EXPECT_FALSE(never_started.checking());
}

// A peer that stops reading (its thread stuck) never answers the closing handshake: `stop` ends
// the connection after the close wait instead of the 5 s close timeout, and the frame handed over
// before the stop still arrived.
TEST(StreamdeckClientReasons, StopWaitsForAnUnansweredCloseOnlyTheCloseWait) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WsPeer app;
  app.set_on_frame([released](const tarn::testing::WsFrame&) { released.wait_for(10s); });
  StreamdeckClient client;
  client.set_close_wait(200ms);
  testing::internal::CaptureStdout();
  client.start(app.port(), "127.0.0.1", 0ms);
  ASSERT_TRUE(eventually([&] { return client.running(); }));
  client.send_action(5);
  ASSERT_TRUE(app.wait_for_frames(1));
  auto stopped = std::async(std::launch::async, [&client] { client.stop(); });
  const bool returned = stopped.wait_for(4s) == std::future_status::ready;
  release.set_value();
  stopped.wait();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(returned) << "stop waited for the closing handshake's timeout";
  EXPECT_EQ(app.texts().at(0), R"({"action":5,"event":"testEvent"})");
}

}  // namespace
}  // namespace tq
