// The plugin's link to the TarnVistrel application: a WebSocket client that sends each action
// number as one small JSON text frame and learns from the application's pongs which frames it has
// read. All of a link's state belongs to one event loop: its owner's (tq::EventLoop, whose thread
// then makes every call) or a thread of the link's own, to which the owner's calls are posted.
// Connection events and sends are reported as plain lines on standard output.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applink/event_loop.h"

namespace tq {

class StreamdeckClientPrivate;

/// One application link. Lines written to standard output, each ended by a newline:
///
///   "OnOpen"                                      the connection opened
///   "OnFail" + "Failed with reason: <message>"    the connection failed (two lines)
///   "OnClose"                                     the connection closed
///   "OnMessage"                                   a message arrived (its content is ignored)
///   "send_action"                                 `send_action` was called
///   "Connect initialization error: <message>"     the address was rejected
///   "Websocket client threw an exception: <what>" the WebSocket library threw while starting
///   "> Error closing connection: <message>"       `close` was refused (flushed)
///   "Ping timeout"                                the application stopped answering pings
///   "Confirm timeout"                             a sent frame was not confirmed in time
///
/// Phases of a link and what moves it between them (the code's `Phase` follows this table):
///
///   phase        event                               what happens                      next
///   -----------  ----------------------------------  --------------------------------  ----------
///   down         start, numeric address              connection requested              connecting
///   down         start, host name                    lookup on a thread of its own     resolving
///   down         start, address rejected / 2nd start its line; reason                  ended
///   resolving    lookup answered                     connect to the first address      connecting
///   resolving    lookup failed or 5 s passed         "Host name not found"; lookup     ended
///                                                    left to finish alone
///   connecting   TCP connected                                                         handshaking
///   connecting,  failed (refused, no route, timeout, "OnFail"; reason by error code    ended
///   handshaking  refused handshake)
///   handshaking  handshake completed                 "OnOpen"; keep-alive starts       open
///   open         send                                frame out at once; a ping after   confirming
///                                                    the burst
///   confirming   pong to a ping sent after every     those frames delivered            open
///                unconfirmed frame
///   confirming   a frame unconfirmed after the       "Confirm timeout"; unconfirmed    ended
///                confirm wait (1.5 s)                frames lost; abortive close
///   open,        ping unanswered a whole keep-alive  "Ping timeout"; unconfirmed       ended
///   confirming   interval, or a wake check's within  frames lost; abortive close
///   open,        peer closed, reset or failed        "OnClose"/"OnFail"; unconfirmed   ended
///   confirming                                       frames lost
///   open,        close / stop                        close frame 1001 after the frames closing
///   confirming                                       handed over before
///   closing      closed or failed                    unconfirmed frames lost           ended
///   closing      close wait over                     socket closed (abortively when a  ended
///                                                    frame is unconfirmed)
///   any but      stop while not open                 "> Error closing connection";     ended
///   ended                                            connection given up at once
///
/// An abortive close sets SO_LINGER (on, 0 s) and closes the socket: the peer sees a reset, and
/// bytes it has not acknowledged are never retried later. A frame that is lost is never sent again.
///
/// While the connection is open the link pings the application every keep-alive interval (5 s by
/// default); a ping still unanswered at the next one means the peer is gone. Every ping carries its
/// own payload, and its pong confirms every frame sent before it.
///
/// A client object can open a connection only once in its life: a later `start` ends at once with
/// the exception line and returns false. Create a new object for every attempt.
class StreamdeckClient {
 public:
  /// What became of one sent frame: delivered (confirmed by a pong), or lost with the reason.
  using Outcome = std::function<void(bool delivered, const std::string& reason)>;
  /// A replacement for the system's name lookup (tests): the numeric addresses of `host`, or
  /// throws std::runtime_error with the reason. Runs on a thread of its own and may never return.
  using Lookup = std::function<std::vector<std::string>(const std::string& host)>;

  /// A link on a thread of its own, started by `start`. No thread and no connection yet.
  StreamdeckClient();
  /// A link on `loop`, which must outlive it. Every operation is then called on the loop's thread,
  /// never waits, and the handlers are called there too, each from a handler of its own (never
  /// from inside one of this object's operations).
  explicit StreamdeckClient(EventLoop& loop);

  /// Same as `stop()`. On an owner's loop, a connection still closing stays with the loop until it
  /// has closed (at most the close wait); nothing waits for it, the state handler is not called
  /// any more, and the outcomes of frames still unconfirmed are told on the loop as they come.
  ~StreamdeckClient();

  StreamdeckClient(const StreamdeckClient&) = delete;
  StreamdeckClient& operator=(const StreamdeckClient&) = delete;

  /// Ends any earlier thread (as `stop` does, without waiting for a handshake), clears the state
  /// and connects to "ws://" + ip + ":" + port (a host name is looked up first, with a 5 s
  /// deadline). Own thread: blocks the caller until the connection has opened or failed, at most
  /// 100 ms, then returns `running()`: a handshake not completed within those 100 ms counts as not
  /// running, even if it completes later. On an owner's loop it never waits (false).
  bool start(int port, const std::string& ip);
  /// As above, waiting at most `wait` (zero: not at all) before returning `running()`. A caller
  /// that does not wait learns of the outcome through the state handler.
  bool start(int port, const std::string& ip, std::chrono::milliseconds wait);

  /// Closes the connection (status 1001) after the sends made before it, and clears the opened
  /// flag. Own thread: waits for the closing handshake at most the close wait (`set_close_wait`,
  /// 5 s by default), then ends the connection and joins the thread. When the connection is not
  /// open (being set up, failed or closed), `close` writes its error line and the connection is
  /// given up at once instead, so `stop` never waits for an opening handshake's timeout. Safe to
  /// call repeatedly and without a `start`.
  void stop();

  /// True exactly when the connection opened and has neither failed nor closed.
  bool running() const;

  /// True while a started connection is still being set up (resolving, connecting, handshaking).
  /// A client that is neither running nor connecting is over.
  bool connecting() const;

  /// Why the link is not running, for people: empty while it runs, before it was started and
  /// while its first connection is still being set up; otherwise a text that begins with one of
  ///
  ///   "Connection refused"                       nothing listens at the address
  ///   "No answer (timed out)"                    the connection or its handshake timed out
  ///   "No route to TarnVistrel's computer"       the network has no way there (EHOSTUNREACH,
  ///                                               ENETUNREACH)
  ///   "Host name not found"                      the host name does not resolve (in 5 s)
  ///   "The application refused the connection"   the handshake was answered without a switch
  ///                                               of protocols (an HTTP status other than 101)
  ///   "Connection lost"                          the open connection ended, or anything else
  ///   "Address not valid"                        the address could not form a WebSocket URI
  ///
  /// and may add detail after ": " ("Connection refused: ws://10.0.0.2:4475").
  std::string reason() const;

  /// While the connection looks open, pings the peer at once: no answer within `within` ends the
  /// connection as the keep-alive does ("Ping timeout"). From the call until the answer or the
  /// end, `checking()` is true; both are told to the state handler. Does nothing when the
  /// connection is not open. Does not wait.
  void check_alive(std::chrono::milliseconds within);
  bool checking() const;

  /// How long `stop` waits for a closing handshake before it ends the connection anyway (5 s by
  /// default, the close timeout).
  void set_close_wait(std::chrono::milliseconds wait);
  /// How long a sent frame may stay unconfirmed before the link counts as lost (1.5 s).
  void set_confirm_wait(std::chrono::milliseconds wait);

  /// Writes "send_action" and sends {"action":<action>,"event":"testEvent"} as one text frame
  /// after every frame handed over before it. Does not wait. Without an open connection (not yet
  /// open, failed, closed or closing) the frame is lost.
  void send_action(int action);
  /// As above; `on_lost` is called once when the frame is lost: refused by a connection that is
  /// not open, or sent but not confirmed before the connection ended or the confirm wait passed.
  void send_action(int action, std::function<void()> on_lost);
  /// As above, `outcome` is told once whether the frame was delivered or lost, and why.
  void send_action(int action, Outcome outcome);

  /// Asks the connection to close with status 1001 and an empty reason, after the frames handed
  /// over before; does not wait. When there is no open connection, writes
  /// "> Error closing connection: <message>" (from the link's thread while it runs).
  void close();

  /// Called on the link's loop after the connection opened, failed, closed or was given up, and
  /// when a check ended: whenever `running()` or `checking()` may have changed. It should return
  /// quickly; it may read the link's state. May be set at any time; a change reaches the next call.
  void set_state_handler(std::function<void()> handler);

  /// How often an open connection is pinged (5 s by default); a ping unanswered after one interval
  /// ends the connection. Zero or less sends no keep-alive pings. Takes effect at the next open.
  void set_keepalive(std::chrono::milliseconds interval);

  /// Replaces the system's name lookup for this link's next `start` (tests).
  void set_lookup(Lookup lookup);

  /// Connects and runs the link's own event loop on the calling thread until `stop` (what the
  /// thread that `start` makes does). Not for other callers.
  void run(int port, const std::string& ip);

 private:
  /// Runs `work` on the link's loop: at once on an owner's loop or before a thread exists,
  /// otherwise posted to the link's thread.
  void on_loop(std::function<void(StreamdeckClientPrivate&)> work);
  /// Own thread: ends the connection as `stop` describes and joins the thread.
  void end_thread();

  EventLoop* m_loop;                      // the owner's, or m_own_loop
  std::unique_ptr<EventLoop> m_own_loop;  // present for a link with a thread of its own
  std::unique_ptr<std::thread> m_thread;
  std::shared_ptr<StreamdeckClientPrivate> m_private;
};

}  // namespace tq
