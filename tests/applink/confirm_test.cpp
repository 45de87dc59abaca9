// Confirmed delivery and deadlines of the application link: every frame ends delivered (a pong to
// a later ping came back) or lost, a lost link is closed abortively, a name lookup that never
// answers keeps nobody waiting, and a link on its owner's loop never blocks that loop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applink/StreamdeckClient.h"
#include "applink/event_loop.h"
#include "tests/support/eventually.h"
#include "tests/support/ws_peer.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using tarn::testing::eventually;
using tarn::testing::WsPeer;

// The outcome of each send, by action number.
class Outcomes {
 public:
  StreamdeckClient::Outcome track(int action) {
    return [this, action](bool delivered, const std::string& reason) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_seen.push_back({action, delivered, reason});
    };
  }
  struct Seen {
    int action;
    bool delivered;
    std::string reason;
  };
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  std::size_t count() const { return seen().size(); }

 private:
  mutable std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

bool starts_with(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

TEST(StreamdeckClientConfirm, AnsweringPeerConfirmsEveryFrameInOrder) {
  constexpr int kSends = 50;
  WsPeer app;
  StreamdeckClient client;
  Outcomes outcomes;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(client.start(app.port(), "127.0.0.1") ||
              eventually([&] { return client.running(); }));
  for (int action = 0; action < kSends; ++action)
    client.send_action(action, outcomes.track(action));
  const bool told = eventually([&] { return outcomes.count() == kSends; });
  client.stop();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(told);
  const auto seen = outcomes.seen();
  for (int action = 0; action < kSends; ++action) {
    EXPECT_EQ(seen[static_cast<std::size_t>(action)].action, action);
    EXPECT_TRUE(seen[static_cast<std::size_t>(action)].delivered) << action;
  }
  EXPECT_GE(app.pings(), 1);
  EXPECT_EQ(app.frame_count(), static_cast<std::size_t>(kSends));
}

// A peer that reads but never answers pings, and one whose thread is stuck (reads nothing): each
// frame is told lost, the link ends with "Confirm timeout" and the peer sees the connection end
// without a closing handshake.
TEST(StreamdeckClientConfirm, UnconfirmedFramesAreLostAndTheLinkAborted) {
  for (const bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "reads, no pongs" : "stuck");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    WsPeer app;
    app.set_answer_pings(false);
    if (!reads)
      app.set_on_frame([released](const tarn::testing::WsFrame&) { released.wait_for(10s); });
    StreamdeckClient client;
    client.set_keepalive(std::chrono::hours(1));
    Outcomes outcomes;
    testing::internal::CaptureStdout();
    client.start(app.port(), "127.0.0.1", 0ms);
    ASSERT_TRUE(eventually([&] { return client.running(); }));
    for (int action = 1; action <= 3; ++action) client.send_action(action, outcomes.track(action));
    const bool told = eventually([&] { return outcomes.count() == 3; });
    const bool ended = eventually([&] { return !client.running(); });
    const std::string reason = client.reason();
    release.set_value();
    const bool peer_saw_end = app.wait_for_closes(1);
    client.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(told) << out;
    for (const auto& seen : outcomes.seen()) {
      EXPECT_FALSE(seen.delivered) << seen.action;
      EXPECT_TRUE(starts_with(seen.reason, "Connection lost")) << seen.reason;
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(starts_with(reason, "Connection lost")) << reason;
    EXPECT_NE(out.find("Confirm timeout\n"), std::string::npos) << out;
    EXPECT_TRUE(peer_saw_end);
    EXPECT_EQ(app.remote_close_code(), 1006) << "closed abortively, without a close frame";
  }
}

TEST(StreamdeckClientConfirm, ResetMeetingAnUnconfirmedFrameLosesIt) {
  WsPeer app;
  app.set_answer_pings(false);
  StreamdeckClient client;
  Outcomes outcomes;
  testing::internal::CaptureStdout();
  client.start(app.port(), "127.0.0.1", 0ms);
  ASSERT_TRUE(eventually([&] { return client.running(); }));
  client.send_action(7, outcomes.track(7));
  ASSERT_TRUE(app.wait_for_frames(1));
  app.drop();
  const bool told = eventually([&] { return outcomes.count() == 1; });
  client.stop();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(told);
  EXPECT_FALSE(outcomes.seen()[0].delivered);
}

// A lookup that never returns: the link gives up after its 5 s deadline with "Host name not
// found", and stopping or destroying a link inside such a lookup returns at once.
TEST(StreamdeckClientConfirm, HungLookupIsAbandoned) {
  auto never = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = never->get_future().share();
  const StreamdeckClient::Lookup hung = [answered](const std::string&) {
    answered.wait();
    return std::vector<std::string>{"127.0.0.1"};
  };
  testing::internal::CaptureStdout();
  {
    StreamdeckClient client;
    client.set_lookup(hung);
    EXPECT_FALSE(client.start(4475, "app.example", 0ms));
    EXPECT_TRUE(client.connecting());
    const bool settled = eventually([&] { return !client.connecting(); }, 15s);
    EXPECT_TRUE(settled);
    EXPECT_FALSE(client.running());
    EXPECT_TRUE(starts_with(client.reason(), "Host name not found")) << client.reason();
  }
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    auto client = std::make_unique<StreamdeckClient>();
    client->set_lookup(hung);
    client->start(4475, "app.example", 0ms);
    auto ended = std::async(std::launch::async, [&client, destroy] {
      if (destroy) {
        client.reset();
      } else {
        client->stop();
      }
    });
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    ended.wait();
  }
  never->set_value();  // the abandoned lookups end now; their answers find nobody
  testing::internal::GetCapturedStdout();
}

// On an owner's loop: the link's handlers come on the loop's thread, and letting go of a link
// that is open or still being set up never blocks the loop; the connection closes on the loop.
TEST(StreamdeckClientConfirm, LinkOnTheOwnersLoopNeverBlocksIt) {
  WsPeer app;
  tarn::testing::SilentListener silent;
  EventLoop loop;
  std::thread runner([&loop] { loop.run(); });
  Outcomes outcomes;
  std::promise<bool> handler_on_loop;
  testing::internal::CaptureStdout();
  std::unique_ptr<StreamdeckClient> open;
  std::unique_ptr<StreamdeckClient> waiting;
  loop.post([&] {
    open = std::make_unique<StreamdeckClient>(loop);
    open->set_state_handler([&, told = std::make_shared<bool>(false)] {
      if (*told || !open->running()) return;
      *told = true;
      handler_on_loop.set_value(loop.in_loop());
      open->send_action(4, outcomes.track(4));
    });
    open->start(app.port(), "127.0.0.1", 0ms);
    waiting = std::make_unique<StreamdeckClient>(loop);
    waiting->start(silent.port(), "127.0.0.1", 0ms);
  });
  auto on_loop = handler_on_loop.get_future();
  ASSERT_EQ(on_loop.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(on_loop.get());
  EXPECT_TRUE(eventually([&] { return outcomes.count() == 1; }));
  EXPECT_TRUE(silent.wait_for_accepts(1));
  std::promise<void> dropped;
  loop.post([&] {
    open.reset();
    waiting.reset();
    dropped.set_value();
  });
  EXPECT_EQ(dropped.get_future().wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(app.wait_for_closes(1));
  EXPECT_EQ(app.remote_close_code(), 1001);
  loop.post([&loop] { loop.stop(); });
  runner.join();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(outcomes.count(), 1u);
  EXPECT_TRUE(outcomes.seen()[0].delivered);
}

}  // namespace
}  // namespace tq
