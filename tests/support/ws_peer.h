// Loopback WebSocket peers for tests: a recording server on 127.0.0.1 and a listener that accepts
// TCP but never answers a handshake. Each peer runs its own event-loop thread; every public
// operation is safe to call from any thread, and waits take a deadline instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::testing {

/// One frame received by a WsPeer.
struct WsFrame {
  int connection = 0;  ///< index of the connection it came on, 0 for the first one accepted
  bool text = true;    ///< false for a binary frame
  std::string payload;
  std::chrono::steady_clock::time_point received;
};

/// WebSocket server on 127.0.0.1 that records every frame and connection it sees.
///
///   WsPeer host;                                  // ephemeral port, listening at once
///   start_client("ws://127.0.0.1:" + std::to_string(host.port()));
///   ASSERT_TRUE(host.wait_for_frames(1));         // e.g. a registration frame
///   EXPECT_EQ(host.frames()[0].payload, R"({"event":"x","uuid":"y"})");
///   host.send_text(R"({"event":"keyDown"})");     // to the newest open connection
///   host.close();                                 // closing handshake with code 1000
class WsPeer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultWait{5000};

  /// Starts listening on 127.0.0.1:`port` (0 picks a free port) with address reuse, so a peer
  /// can be started again on the port of an earlier one. Throws std::runtime_error when the
  /// port cannot be bound.
  explicit WsPeer(std::uint16_t port = 0);
  /// Stops listening, drops every connection without a closing handshake and joins the thread.
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  /// The port the peer listens on.
  std::uint16_t port() const;

  /// Called on the peer's thread for every received frame, after it has been recorded (for
  /// example to answer it with send_text). Set it before clients connect.
  void set_on_frame(std::function<void(const WsFrame&)> handler);

  /// Waits until at least `count` frames / opened connections / closed connections have been
  /// seen in total; false when the deadline passes first.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait);
  bool wait_for_opens(int count, std::chrono::milliseconds timeout = kDefaultWait);
  bool wait_for_closes(int count, std::chrono::milliseconds timeout = kDefaultWait);

  /// Snapshot of the frames received so far, in arrival order.
  std::vector<WsFrame> frames() const;
  /// How many frames have been received, and one of them by its index (throws
  /// std::out_of_range past the end); cheaper than a snapshot in long sessions.
  std::size_t frame_count() const;
  WsFrame frame(std::size_t index) const;
  /// Payloads of the text frames received so far, in arrival order.
  std::vector<std::string> texts() const;
  int opens() const;
  int closes() const;
  /// "User-Agent" header of the newest opening handshake; empty before the first one.
  std::string user_agent() const;
  /// Requested resource (for example "/") of the newest opening handshake.
  std::string resource() const;
  /// Close code the newest closed connection received from its client: 1005 when the close
  /// frame carried none, 1006 when the connection ended without one; 0 before the first close.
  int remote_close_code() const;

  /// Sends one text / binary frame on the newest open connection. False when there is none or
  /// the send fails.
  bool send_text(const std::string& text);
  bool send_binary(const std::string& bytes);
  /// Starts the closing handshake on every open connection. False when none is open.
  bool close(std::uint16_t code = 1000, const std::string& reason = "");
  /// Ends every connection at once, without a closing handshake (as a crashing peer would).
  void drop();

  /// Whether pings are answered with a pong (the default). Without pongs the peer looks to its
  /// clients like one that is gone without closing (a process stopped, a computer asleep).
  void set_answer_pings(bool answer);
  /// How many pings have arrived, answered or not.
  int pings() const;
  /// When the last one arrived (the clock's epoch before the first): compared with a frame's
  /// `received`, it tells whether a ping came after that frame, as a client's delivery check does.
  std::chrono::steady_clock::time_point last_ping() const;

  /// Answers every opening handshake from now on with the HTTP status `status` instead of
  /// switching protocols (0, the default, accepts them): an application that refuses the client.
  void set_refuse_handshakes(int status);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

/// TCP listener on 127.0.0.1 that accepts connections and never reads or writes: a WebSocket
/// client that connects to it stays in its opening handshake until it gives up.
class SilentListener {
 public:
  /// Listens on a free port. Throws std::runtime_error when it cannot.
  SilentListener();
  /// Closes the listener and every accepted socket and joins the thread.
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const;
  /// Waits until at least `count` TCP connections have been accepted.
  bool wait_for_accepts(int count, std::chrono::milliseconds timeout = WsPeer::kDefaultWait);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

/// A TCP relay on 127.0.0.1 in front of a peer on 127.0.0.1:`target_port` that holds every new
/// connection for `delay` before it reaches the peer: a WebSocket client connecting to the relay
/// completes its opening handshake `delay` later than it would with the peer itself (an
/// application on a slow network). After that, bytes pass both ways unchanged; either side's end
/// ends the other.
///
///   WsPeer app;
///   HandshakeDelay slow(app.port(), std::chrono::milliseconds(400));
///   start_client("ws://127.0.0.1:" + std::to_string(slow.port()));   // opens after ~400 ms
///   slow.accepts();                                                   // connections made: 1
class HandshakeDelay {
 public:
  /// Listens on a free port. Throws std::runtime_error when it cannot.
  HandshakeDelay(std::uint16_t target_port, std::chrono::milliseconds delay);
  /// Closes the listener and every relayed connection and joins the thread.
  ~HandshakeDelay();
  HandshakeDelay(const HandshakeDelay&) = delete;
  HandshakeDelay& operator=(const HandshakeDelay&) = delete;

  std::uint16_t port() const;
  /// How many TCP connections clients have made to the relay so far.
  int accepts() const;
  /// Times of those connections, in order.
  std::vector<std::chrono::steady_clock::time_point> accept_times() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tarn::testing
