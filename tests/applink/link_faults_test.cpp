// Application link faults: a peer that ends the connection in the middle of a burst of sends.
// Nothing may crash, no frame may arrive twice or out of order, and a new link reconnects.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "applink/StreamdeckClient.h"
#include "tests/support/eventually.h"
#include "tests/support/ws_peer.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using tarn::testing::WsFrame;
using tarn::testing::WsPeer;
using tarn::testing::eventually;

std::string frame_of(int action) {
  return "{\"action\":" + std::to_string(action) + ",\"event\":\"testEvent\"}";
}

// The presses go out from a thread of their own, a little apart, while the test waits for the
// peer to have received some and then ends the connection under them.
TEST(StreamdeckClientFaults, PeerEndingMidBurstLosesTheRestAndNothingTwice) {
  constexpr int kBurst = 2000;
  constexpr std::size_t kEndAfter = 100;
  for (const bool closing_handshake : {false, true}) {
    SCOPED_TRACE(closing_handshake ? "closing handshake" : "dropped without one");
    WsPeer app;
    testing::internal::CaptureStdout();
    {
      StreamdeckClient client;
      client.start(app.port(), "127.0.0.1");
      ASSERT_TRUE(eventually([&] { return client.running(); }));
      std::thread presses([&client] {
        for (int action = 0; action < kBurst; ++action) {
          client.send_action(action);
          std::this_thread::sleep_for(100us);
        }
      });
      const bool received_some = app.wait_for_frames(kEndAfter);
      if (closing_handshake) {
        app.close(1001);
      } else {
        app.drop();
      }
      presses.join();
      EXPECT_TRUE(received_some);
      EXPECT_TRUE(eventually([&] { return !client.running(); }));
      client.send_action(kBurst);  // after the end: lost
      client.stop();
    }

    // A new link to the same peer carries the next press.
    StreamdeckClient next;
    next.start(app.port(), "127.0.0.1");
    EXPECT_TRUE(eventually([&] { return next.running(); }));
    next.send_action(kBurst + 1);
    EXPECT_TRUE(eventually([&] {
      const std::vector<WsFrame> frames = app.frames();
      return !frames.empty() && frames.back().connection == 1;
    }));
    next.stop();
    testing::internal::GetCapturedStdout();

    // The first connection delivered a prefix of the burst, in order, each frame once.
    const std::vector<WsFrame> frames = app.frames();
    int delivered = 0;
    for (const WsFrame& frame : frames) {
      if (frame.connection != 0) continue;
      ASSERT_EQ(frame.payload, frame_of(delivered)) << "frame " << delivered;
      ++delivered;
    }
    EXPECT_GE(delivered, static_cast<int>(kEndAfter));
    EXPECT_LE(delivered, kBurst);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().connection, 1);
    EXPECT_EQ(frames.back().payload, frame_of(kBurst + 1));
    EXPECT_EQ(app.opens(), 2);
  }
}

}  // namespace
}  // namespace tq
