// The plugin's link to the TarnVistrel application: a WebSocket client on a thread of its own
// that sends each action number as one small JSON text frame. The owner calls every operation
// from one thread; the link's state crosses to it only through sequentially consistent flags,
// and the owner's sends and closes are carried out on the link's thread, in the order made.
// Connection events and sends are reported as plain lines on standard output.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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
///   "Websocket client threw an exception: <what>" the WebSocket library threw in `run`
///   "> Error closing connection: <message>"       `close` was refused (flushed)
///   "Ping timeout"                                the application stopped answering pings
///
/// While the connection is open the link pings the application every keep-alive interval (5 s
/// by default). When a ping is still unanswered at the next one, the peer is taken for gone (a
/// process stopped without closing, a computer asleep): the link counts as closed, writes
/// "Ping timeout" and ends its thread without a closing handshake. A silently dead connection is
/// therefore noticed within two intervals.
///
/// A client object can open a connection only once in its life: its transport cannot be set
/// up a second time, so a later `start` ends at once with the exception line and returns
/// false. Create a new object for every attempt.
class StreamdeckClient {
 public:
  /// No thread and no connection yet.
  StreamdeckClient();

  /// Same as `stop()`; returns promptly even while the connection is still being set up.
  ~StreamdeckClient();

  StreamdeckClient(const StreamdeckClient&) = delete;
  StreamdeckClient& operator=(const StreamdeckClient&) = delete;

  /// Ends any earlier thread (as `stop` does, without waiting for a handshake), clears the three
  /// flags and starts a thread that connects to "ws://" + ip + ":" + port. Blocks the caller
  /// until the connection has opened or failed (or the thread gave up), at most 100 ms, then
  /// returns `running()`: a handshake not completed within those 100 ms counts as not running,
  /// even if it completes later.
  bool start(int port, const std::string& ip);
  /// As above, waiting at most `wait` (zero: not at all) before returning `running()`. A caller
  /// that does not wait learns of the outcome through the state handler.
  bool start(int port, const std::string& ip, std::chrono::milliseconds wait);

  /// Closes the connection (status 1001) after the sends made before it, waits for the thread to
  /// end and clears the opened flag. A connection already closing (after `close`) finishes its
  /// closing handshake first, at most for the close wait (`set_close_wait`, 5 s by default), so
  /// the frames handed over before and the close frame leave; a peer that does not answer within
  /// it has the connection ended under it (what the socket took still leaves). When the connection
  /// is not open (still being set up, failed or closed), `close` writes its error line and the
  /// event loop is stopped at once instead, so `stop` never waits for the opening handshake's
  /// timeout. Safe to call repeatedly and without a `start`.
  void stop();

  /// True exactly when the connection opened and has neither failed nor closed.
  bool running() const;

  /// True while a started connection is still being set up: not yet opened, failed or closed,
  /// and its thread has not given up. A client that is neither running nor connecting is over:
  /// `stop` (or the destructor) then only joins a thread that has ended or is about to.
  bool connecting() const;

  /// Why the link is not running, for people: empty while it runs, before it was started and
  /// while its first connection is still being set up; otherwise a text that begins with one of
  ///
  ///   "Connection refused"                       nothing listens at the address
  ///   "No answer (timed out)"                    the connection or its handshake timed out
  ///   "Host name not found"                      the host name does not resolve
  ///   "The application refused the connection"   the handshake was answered without a switch
  ///                                               of protocols (an HTTP status other than 101)
  ///   "Connection lost"                          the open connection ended, or anything else
  ///   "Address not valid"                        the address could not form a WebSocket URI
  ///
  /// and may add detail after ": " ("Connection refused: ws://10.0.0.2:4475").
  std::string reason() const;

  /// While the connection looks open, pings the peer at once: no answer within `within` ends the
  /// connection as the keep-alive does (the peer is taken for gone, "Ping timeout"). From the
  /// call until the answer or the end, `checking()` is true; both are told to the state handler.
  /// Does nothing when the connection is not open. Does not wait.
  void check_alive(std::chrono::milliseconds within);
  bool checking() const;

  /// How long `stop` waits for a closing handshake before it ends the connection anyway (5 s by
  /// default, the close timeout).
  void set_close_wait(std::chrono::milliseconds wait);

  /// Writes "send_action" and hands {"action":<action>,"event":"testEvent"} to the link's thread,
  /// which sends it as one text frame after every frame handed over before it. Does not wait.
  /// Without an open connection (not yet open, failed, closed or closing) the frame is lost
  /// silently.
  void send_action(int action);
  /// As above, and when the frame is lost because the connection is not open by the time it is
  /// carried out (the link ended after the caller last saw it running), calls `on_lost` once,
  /// on the link's thread (or on the caller's, when no event loop runs). A frame the connection
  /// took is not reported: it may still be lost with a peer that vanished, unknown to this end.
  void send_action(int action, std::function<void()> on_lost);

  /// Asks the connection to close with status 1001 and an empty reason, after the frames handed
  /// over before; does not wait. When there is no open connection, writes
  /// "> Error closing connection: <message>" (from the link's thread while it runs).
  void close();

  /// Called on the link's thread after the connection opened, failed, closed or was given up for
  /// dead, and when the thread ends: whenever `running()` may have changed. It should return
  /// quickly; it may read `running()`, while `start`, `stop` and the destructor would wait for
  /// the very thread it runs on. An empty function (the default) is never called. May be set at
  /// any time; a change reaches the next call.
  void set_state_handler(std::function<void()> handler);

  /// How often an open connection is pinged (5 s by default); a ping unanswered after one
  /// interval ends the connection. Zero or less sends no pings. Takes effect at the next open.
  void set_keepalive(std::chrono::milliseconds interval);

  /// Thread body started by `start`: connects and runs the event loop until the connection has
  /// failed or closed. Not for other callers.
  void run(int port, const std::string& ip);

 private:
  /// Ends the thread if one exists: `close`, then, if that was refused, stops the event loop;
  /// then joins. Both happen on the link's thread when its event loop runs.
  void end_thread();

  std::unique_ptr<std::thread> m_thread;
  std::unique_ptr<StreamdeckClientPrivate> m_private;
};

}  // namespace tq
