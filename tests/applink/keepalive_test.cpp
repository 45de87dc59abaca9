// The application link's keep-alive and its state handler: a peer that answers pings keeps the
// link, one that stops answering (gone without a close) ends it within two intervals, and the
// owner hears of every change without polling.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applink/StreamdeckClient.h"
#include "tests/support/eventually.h"
#include "tests/support/ws_peer.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using tarn::testing::SilentListener;
using tarn::testing::WsPeer;
using tarn::testing::eventually;

// What `running()` was each time the state handler was called.
class StateLog {
 public:
  void attach(StreamdeckClient& client) {
    client.set_state_handler([this, &client] {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_seen.push_back(client.running());
    });
  }
  std::vector<bool> seen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  bool last_is(bool running) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_seen.empty() && m_seen.back() == running;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<bool> m_seen;
};

TEST(StreamdeckClient, AnsweredPingsKeepTheLinkAndUnansweredOnesEndIt) {
  WsPeer app;
  StreamdeckClient client;
  StateLog states;
  states.attach(client);
  client.set_keepalive(100ms);
  testing::internal::CaptureStdout();
  client.start(app.port(), "127.0.0.1");
  const bool opened = eventually([&] { return client.running(); });
  const bool told_open = eventually([&] { return states.last_is(true); });
  // Several intervals of answered pings: still up.
  const bool pinged = eventually([&] { return app.pings() >= 4; });
  const bool kept = client.running();

  // The peer stays connected but stops answering: gone, as far as the link can tell.
  app.set_answer_pings(false);
  const bool ended = eventually([&] { return !client.running(); });
  const bool told_end = eventually([&] { return states.last_is(false); });
  client.stop();
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(opened);
  EXPECT_TRUE(told_open);
  EXPECT_TRUE(pinged);
  EXPECT_TRUE(kept) << out;
  EXPECT_TRUE(ended);
  EXPECT_TRUE(told_end);
  EXPECT_NE(out.find("OnOpen\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Ping timeout\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("OnClose\n"), std::string::npos) << "no closing handshake was waited for";
}

TEST(StreamdeckClient, PendingKeepaliveNeitherHoldsAStopNorOutlivesAPeerClose) {
  // A long interval: a keep-alive timer left pending after the connection ends would keep the
  // link's thread (and so `stop`) waiting for it.
  for (const bool peer_closes : {false, true}) {
    SCOPED_TRACE(peer_closes ? "peer closes" : "owner stops");
    WsPeer app;
    StreamdeckClient client;
    StateLog states;
    states.attach(client);
    client.set_keepalive(std::chrono::hours(1));
    testing::internal::CaptureStdout();
    client.start(app.port(), "127.0.0.1");
    const bool opened = eventually([&] { return client.running(); }) && app.wait_for_opens(1);
    if (peer_closes) {
      app.close(1000);
      EXPECT_TRUE(eventually([&] { return states.last_is(false); }));
    }
    auto stopped = std::async(std::launch::async, [&client] { client.stop(); });
    const bool returned = stopped.wait_for(10s) == std::future_status::ready;
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(returned) << "the link's thread waited for its keep-alive timer";
    // Open, end, and the thread's end: the owner was told of each.
    const std::vector<bool> seen = states.seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(seen.front());
    EXPECT_FALSE(seen.back());
  }
}

TEST(StreamdeckClient, ConnectingOnlyWhileTheHandshakeIsUnderWay) {
  SilentListener silent;  // accepts, never answers
  WsPeer app;
  const std::uint16_t nobody = WsPeer().port();
  testing::internal::CaptureStdout();

  StreamdeckClient unstarted;
  EXPECT_FALSE(unstarted.connecting());

  StreamdeckClient waiting;
  EXPECT_FALSE(waiting.start(silent.port(), "127.0.0.1"));
  EXPECT_TRUE(waiting.connecting()) << "the handshake has 5 s, not 100 ms";
  waiting.stop();
  EXPECT_FALSE(waiting.connecting());

  StreamdeckClient refused;
  refused.start(nobody, "127.0.0.1");
  EXPECT_TRUE(eventually([&] { return !refused.connecting(); }));
  EXPECT_FALSE(refused.running());

  StreamdeckClient rejected;
  EXPECT_FALSE(rejected.start(70000, "127.0.0.1"));
  EXPECT_TRUE(eventually([&] { return !rejected.connecting(); }));

  StreamdeckClient open;
  open.start(app.port(), "127.0.0.1");
  EXPECT_TRUE(eventually([&] { return open.running(); }));
  EXPECT_FALSE(open.connecting());
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace tq
