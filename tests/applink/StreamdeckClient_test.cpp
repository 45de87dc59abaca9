#include "applink/StreamdeckClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/ws_peer.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using tarn::testing::SilentListener;
using tarn::testing::WsPeer;
using tarn::testing::eventually;
using Clock = std::chrono::steady_clock;

// A port on 127.0.0.1 where nothing listens: one a peer has just given up.
std::uint16_t free_port() { return WsPeer().port(); }

// Starts `client` against the peer and waits for the connection to open at both ends (the
// client can see the handshake answered before the peer has finished it, and a peer only sends
// on, closes or drops connections it has finished). `start` itself gives up after 100 ms; on a
// heavily loaded machine the handshake may take longer than that, and tests that are not about
// that limit wait for the open with a deadline instead.
bool start_and_wait(StreamdeckClient& client, WsPeer& app) {
  const int opens = app.opens();
  client.start(app.port(), "127.0.0.1");
  return eventually([&] { return client.running(); }) && app.wait_for_opens(opens + 1);
}

long long to_ms(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(StreamdeckClient, SendsEachActionAsOneCompactTextFrame) {
  struct Row {
    int action;
    const char* frame;
  };
  const Row rows[] = {
      {12, R"({"action":12,"event":"testEvent"})"},
      {-3, R"({"action":-3,"event":"testEvent"})"},
      {0, R"({"action":0,"event":"testEvent"})"},
      {INT_MAX, R"({"action":2147483647,"event":"testEvent"})"},
      {INT_MIN, R"({"action":-2147483648,"event":"testEvent"})"},
  };
  WsPeer app;
  StreamdeckClient client;
  testing::internal::CaptureStdout();
  const bool opened = start_and_wait(client, app);
  for (const Row& row : rows) client.send_action(row.action);
  const bool all_arrived = app.wait_for_frames(std::size(rows));
  client.stop();
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(opened);
  ASSERT_TRUE(all_arrived);
  const std::vector<tarn::testing::WsFrame> frames = app.frames();
  ASSERT_EQ(frames.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].action);
    EXPECT_TRUE(frames[i].text);
    EXPECT_EQ(frames[i].connection, 0);
    EXPECT_EQ(frames[i].payload, rows[i].frame);
  }
  EXPECT_EQ(app.opens(), 1);
  EXPECT_EQ(app.user_agent(), "WebSocket++/0.8.1");
  EXPECT_EQ(app.resource(), "/");
  EXPECT_TRUE(app.wait_for_closes(1));
  EXPECT_EQ(app.remote_close_code(), 1001);
  EXPECT_EQ(out,
            "OnOpen\n"
            "send_action\nsend_action\nsend_action\nsend_action\nsend_action\n"
            "OnClose\n");
}

// Sends are carried out on the link's thread in the order made, and a stop made right after
// them closes the connection only after they have gone out.
TEST(StreamdeckClient, BurstOfSendsThenStopArrivesCompleteAndInOrder) {
  constexpr int kBurst = 10000;
  WsPeer app;
  StreamdeckClient client;
  testing::internal::CaptureStdout();
  const bool opened = start_and_wait(client, app);
  for (int action = 0; action < kBurst; ++action) client.send_action(action);
  client.stop();
  testing::internal::GetCapturedStdout();

  ASSERT_TRUE(opened);
  ASSERT_TRUE(app.wait_for_closes(1));
  EXPECT_EQ(app.remote_close_code(), 1001);
  const std::vector<tarn::testing::WsFrame> frames = app.frames();
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kBurst));
  for (int action = 0; action < kBurst; ++action) {
    ASSERT_EQ(frames[static_cast<std::size_t>(action)].payload,
              "{\"action\":" + std::to_string(action) + ",\"event\":\"testEvent\"}");
  }
}

// A `close` followed at once by `stop`: the stop lets the closing handshake finish, so the frames
// handed over before and the close frame reach the peer.
TEST(StreamdeckClient, CloseThenStopDeliversTheEarlierFramesAndTheCloseFrame) {
  constexpr int kSends = 100;
  WsPeer app;
  StreamdeckClient client;
  testing::internal::CaptureStdout();
  const bool opened = start_and_wait(client, app);
  std::atomic<int> lost{0};
  for (int action = 0; action < kSends; ++action) client.send_action(action, [&lost] { ++lost; });
  client.close();
  client.stop();
  EXPECT_EQ(lost.load(), 0);
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(opened);
  ASSERT_TRUE(app.wait_for_closes(1));
  EXPECT_EQ(app.remote_close_code(), 1001);
  EXPECT_EQ(app.frame_count(), static_cast<std::size_t>(kSends));
  EXPECT_NE(out.find("OnClose\n"), std::string::npos) << out;
}

// `start` decides after 100 ms whatever the machine's load. The tests about that limit give a
// few fresh clients the chance to make it before they count it as failed: a busy machine can
// miss it once, a wrong `start` misses it every time.
constexpr int kAttempts = 3;

TEST(StreamdeckClient, StartReportsRunningOnceTheHandshakeCompleted) {
  for (const char* address : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(address);
    WsPeer app;
    std::unique_ptr<StreamdeckClient> client;
    bool started = false;
    for (int attempt = 0; attempt < kAttempts && !started; ++attempt) {
      client = std::make_unique<StreamdeckClient>();
      EXPECT_FALSE(client->running());
      started = client->start(app.port(), address);
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(client->running());
    client->stop();
    EXPECT_FALSE(client->running());
    EXPECT_TRUE(app.wait_for_closes(1));
  }
}

TEST(StreamdeckClient, NothingListeningFailsTheStart) {
  const std::string failure =
      "OnFail\n"
      "Failed with reason: Connection refused\n"
      "> Error closing connection: ";
  std::string out;
  for (int attempt = 0; attempt < kAttempts && !starts_with(out, failure); ++attempt) {
    StreamdeckClient client;
    testing::internal::CaptureStdout();
    const bool started = client.start(free_port(), "127.0.0.1");
    const bool running = client.running();
    client.stop();
    out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    EXPECT_FALSE(running);
  }
  EXPECT_TRUE(starts_with(out, failure)) << out;
}

TEST(StreamdeckClient, RejectedAddressWritesTheInitializationError) {
  for (int port : {0, -1, 65536, 70000}) {
    SCOPED_TRACE(port);
    StreamdeckClient client;
    testing::internal::CaptureStdout();
    const bool started = client.start(port, "127.0.0.1");
    client.stop();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(started);
    EXPECT_EQ(out,
              "Connect initialization error: invalid uri\n"
              "> Error closing connection: Bad Connection\n");
  }
}

TEST(StreamdeckClient, PeerEndingTheConnectionStopsRunning) {
  struct Row {
    const char* name;
    std::function<void(WsPeer&)> end;
    const char* lines;
  };
  const Row rows[] = {
      {"closing handshake after two messages",
       [](WsPeer& app) {
         app.send_text("{}");
         app.send_binary("x");
         app.close();
       },
       "OnOpen\nOnMessage\nOnMessage\nOnClose\n"},
      {"connection dropped", [](WsPeer& app) { app.drop(); }, "OnOpen\nOnClose\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WsPeer app;
    StreamdeckClient client;
    testing::internal::CaptureStdout();
    const bool opened = start_and_wait(client, app);
    row.end(app);
    const bool stopped_running = eventually([&] { return !client.running(); });
    std::atomic<int> lost{0};
    client.send_action(5, [&lost] { ++lost; });  // refused by the closed connection
    client.stop();
    EXPECT_EQ(lost.load(), 1);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(opened);
    EXPECT_TRUE(stopped_running);
    // The owner's "send_action" line and the link's "OnClose" line come from two threads: the
    // link is seen as closed as soon as its flag is set, which may be before its line is out.
    // Apart from that one line the order is fixed.
    std::string rest = out;
    const auto send_line = rest.find("send_action\n");
    ASSERT_NE(send_line, std::string::npos) << out;
    rest.erase(send_line, std::string("send_action\n").size());
    EXPECT_EQ(rest.find("send_action\n"), std::string::npos) << out;
    EXPECT_TRUE(starts_with(rest, std::string(row.lines) + "> Error closing connection: ")) << out;
    EXPECT_TRUE(app.frames().empty());
  }
}

// A peer that accepts the TCP connection and never answers the opening handshake: the client
// would wait 5 s for the handshake timeout, but neither a send nor ending the client may.
TEST(StreamdeckClient, EndingDuringTheHandshakeReturnsAtOnce) {
  struct Row {
    const char* name;
    std::function<void(std::unique_ptr<StreamdeckClient>&)> end;
    std::chrono::milliseconds budget;
    const char* lines;  // after the send's line
  };
  const Row rows[] = {
      {"stop", [](std::unique_ptr<StreamdeckClient>& client) { client->stop(); }, 50ms,
       "> Error closing connection: invalid state\n"},
      {"destructor", [](std::unique_ptr<StreamdeckClient>& client) { client.reset(); }, 50ms,
       "> Error closing connection: invalid state\n"},
      {"second start",
       [](std::unique_ptr<StreamdeckClient>& client) { client->start(free_port(), "127.0.0.1"); },
       500ms,  // its own 100 ms sleep, stretched on a busy machine, but far from the 5 s
       "> Error closing connection: invalid state\n"
       "Websocket client threw an exception: invalid state\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SilentListener app;
    auto client = std::make_unique<StreamdeckClient>();
    testing::internal::CaptureStdout();
    const bool started = client->start(app.port(), "127.0.0.1");
    const bool accepted = app.wait_for_accepts(1);
    const auto send_began = Clock::now();
    client->send_action(1);
    const auto end_began = Clock::now();
    row.end(client);
    const auto end_ended = Clock::now();
    client.reset();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(started);
    EXPECT_TRUE(accepted);
    EXPECT_LT(to_ms(end_began - send_began), 50);
    EXPECT_LT(to_ms(end_ended - end_began), row.budget.count());
    EXPECT_TRUE(starts_with(out, std::string("send_action\n") + row.lines)) << out;
  }
}

TEST(StreamdeckClient, SecondStartOnTheSameObjectFails) {
  WsPeer app;
  StreamdeckClient client;
  testing::internal::CaptureStdout();
  const bool first = start_and_wait(client, app);
  const bool second = client.start(app.port(), "127.0.0.1");
  const bool running = client.running();
  client.stop();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(running);
  EXPECT_EQ(app.opens(), 1);
  EXPECT_TRUE(app.wait_for_closes(1));
  EXPECT_EQ(app.remote_close_code(), 1001);
  EXPECT_TRUE(starts_with(out,
                          "OnOpen\n"
                          "OnClose\n"
                          "Websocket client threw an exception: invalid state\n"
                          "> Error closing connection: "))
      << out;
}

TEST(StreamdeckClient, StopIsIdempotent) {
  {
    SCOPED_TRACE("never started");
    StreamdeckClient client;
    testing::internal::CaptureStdout();
    client.stop();
    client.stop();
    client.send_action(3);
    client.close();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(client.running());
    EXPECT_EQ(out, "send_action\n> Error closing connection: Bad Connection\n");
  }
  {
    SCOPED_TRACE("after an open connection");
    WsPeer app;
    StreamdeckClient client;
    testing::internal::CaptureStdout();
    const bool opened = start_and_wait(client, app);
    client.stop();
    client.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(client.running());
    EXPECT_EQ(out, "OnOpen\nOnClose\n");
    EXPECT_TRUE(app.wait_for_closes(1));
    EXPECT_EQ(app.remote_close_code(), 1001);
  }
}

}  // namespace
}  // namespace tq
