#include "applink/StreamdeckClient.h"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "websocket/client.h"

namespace tq {

namespace {

using tarn::websocket::Client;

// The version our handshake announces; the installed library would announce its own.
constexpr const char* kUserAgent = "WebSocket++/0.8.1";

constexpr websocketpp::close::status::value kGoingAway = websocketpp::close::status::going_away;

// How long `start` waits at most for the connection to open or fail.
constexpr std::chrono::milliseconds kStartWait{100};

// One whole line per write, so that lines from the two threads never interleave mid-line.
void write_line(const std::string& text, bool flush = false) {
  const std::string line = text + "\n";
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (flush) std::cout.flush();
}

// The reason texts of `reason()`; the owner shows them to people and matches on their beginning.
constexpr const char* kRefused = "Connection refused";
constexpr const char* kTimedOut = "No answer (timed out)";
constexpr const char* kNoHost = "Host name not found";
constexpr const char* kRejected = "The application refused the connection";
constexpr const char* kLost = "Connection lost";
constexpr const char* kInvalid = "Address not valid";

// Why a connection that never opened failed. `http_status` is the status of the handshake's
// answer, 0 when none came.
std::string failure_reason(const std::error_code& ec, int http_status) {
  if (ec == asio::error::connection_refused || ec == std::errc::connection_refused) return kRefused;
  if (ec == websocketpp::error::open_handshake_timeout ||
      ec == websocketpp::transport::error::timeout || ec == asio::error::timed_out) {
    return kTimedOut;
  }
  if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable) {
    return std::string(kTimedOut) + ": " + ec.message();
  }
  if (ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category()) {
    return std::string(kNoHost) + ": " + ec.message();
  }
  if (ec == websocketpp::processor::error::invalid_http_status ||
      (http_status != 0 && http_status != 101)) {
    return std::string(kRejected) + ": HTTP status " + std::to_string(http_status);
  }
  if (!ec) return kLost;
  return std::string(kLost) + ": " + ec.message();
}

}  // namespace

class StreamdeckClientPrivate {
 public:
  // Where the event loop is. Only while it runs may the owner's requests be handed to it; before
  // it exists and after it has returned, nothing else touches the connection, so the owner acts
  // directly (under m_mutex).
  enum class Loop { not_started, running, ended };

  // A request of the owner, carried out on the link's thread in the order made.
  struct Request {
    enum class Kind { send, close, end, check } kind;
    std::string text;                         // the frame of a send
    std::function<void()> on_lost = nullptr;  // a send's, when the connection refuses the frame
    long long within_ms = 0;                  // a check's wait for the answer to its ping
  };

  void OnOpen(Client* client, websocketpp::connection_hdl hdl);
  void OnFail(Client* client, websocketpp::connection_hdl hdl);
  void OnClose(Client* client, websocketpp::connection_hdl hdl);
  void OnMessage(websocketpp::connection_hdl hdl, Client::message_ptr message);

  /// Hands `request` to the link's thread when the event loop runs, otherwise carries it out at
  /// once. Called by the owner.
  void submit(Request request);

  /// Carries out one request against the connection. Runs on the link's thread while the loop
  /// runs, or under m_mutex when no loop runs.
  void perform(const Request& request);

  /// Takes every queued request and carries them out in order (on the link's thread).
  void drain();

  /// Asks the connection to close with status 1001; writes the error line and returns false
  /// when that is refused (no connection under the handle, or not in the open state).
  bool close_connection() {
    websocketpp::lib::error_code ec;
    m_client.close(m_hdl, kGoingAway, "", ec);
    if (!ec) return true;
    write_line("> Error closing connection: " + ec.message(), true);
    return false;
  }

  /// Wakes a `start` waiting for the connection to settle and tells the owner's handler.
  void notify_state() {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_state_changed.notify_all();
      handler = m_state_handler;
    }
    if (handler) handler();
  }

  /// One keep-alive turn (link's thread): a ping still unanswered since the last turn means the
  /// peer is gone; otherwise ping again and come back after one interval.
  void keepalive_tick(const websocketpp::lib::error_code& ec);
  void schedule_keepalive() { schedule_keepalive(m_keepalive_ms.load()); }
  void schedule_keepalive(long long after_ms) {
    m_keepalive_timer =
        m_client.set_timer(static_cast<long>(after_ms),
                           [this](const websocketpp::lib::error_code& ec) { keepalive_tick(ec); });
  }
  void cancel_keepalive() {
    if (m_keepalive_timer) m_keepalive_timer->cancel();
    m_keepalive_timer.reset();
  }

  void set_reason(std::string reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reason = std::move(reason);
  }

  Client m_client;
  int m_port = 9384;
  std::string m_address = "127.0.0.1";
  websocketpp::connection_hdl m_hdl;
  std::atomic<bool> m_opened{false};
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_closed{false};

  // Set by the owner, read on the link's thread.
  std::atomic<long long> m_keepalive_ms{5000};
  std::atomic<long long> m_close_wait_ms{5000};
  std::atomic<bool> m_checking{false};  // a wake check's ping is unanswered
  // Used on the link's thread only.
  Client::timer_ptr m_keepalive_timer;
  bool m_awaiting_pong = false;

  // Guards everything below and the owner's direct use of m_client and m_hdl while no loop
  // runs. The link's thread holds it while it sets the endpoint up and after its loop returned,
  // so an owner that gives up early never meets a half-built endpoint.
  std::mutex m_mutex;
  std::condition_variable m_state_changed;  // a flag was set or `run` returned
  Loop m_loop = Loop::not_started;
  bool m_stop_requested = false;  // the owner stopped before the event loop existed
  bool m_run_returned = false;
  std::deque<Request> m_requests;  // handed to the loop, not yet carried out
  std::function<void()> m_state_handler;
  std::string m_reason;  // see StreamdeckClient::reason
};

void StreamdeckClientPrivate::OnOpen(Client*, websocketpp::connection_hdl) {
  write_line("OnOpen");
  set_reason("");
  m_opened = true;
  if (m_keepalive_ms > 0) {
    m_awaiting_pong = false;
    schedule_keepalive();
  }
  notify_state();
}

// The flag is set before the line is written, so whoever reads the line may rely on the owner
// seeing the link as no longer running.
void StreamdeckClientPrivate::OnFail(Client* client, websocketpp::connection_hdl hdl) {
  Client::connection_ptr connection = client->get_con_from_hdl(hdl);
  const std::error_code ec = connection->get_ec();
  set_reason(m_opened ? std::string(kLost) + ": " + ec.message()
                      : failure_reason(ec, connection->get_response_code()));
  m_failed = true;
  m_checking = false;
  cancel_keepalive();
  notify_state();
  write_line("OnFail");
  write_line("Failed with reason: " + ec.message());
}

void StreamdeckClientPrivate::OnClose(Client*, websocketpp::connection_hdl) {
  set_reason(kLost);
  m_closed = true;
  m_checking = false;
  cancel_keepalive();  // a pending timer would keep the event loop from returning
  notify_state();
  write_line("OnClose");
}

void StreamdeckClientPrivate::OnMessage(websocketpp::connection_hdl, Client::message_ptr) {
  write_line("OnMessage");
}

void StreamdeckClientPrivate::keepalive_tick(const websocketpp::lib::error_code& ec) {
  if (ec || m_closed || m_failed) return;  // cancelled, or the connection is over anyway
  if (m_awaiting_pong) {
    // No close frame will come from a peer that is gone, and a closing handshake would only wait
    // for its own timeout: count the link as closed and end the event loop now.
    set_reason(std::string(kLost) + ": no answer to a ping");
    m_closed = true;
    m_checking = false;
    m_keepalive_timer.reset();
    write_line("Ping timeout");
    m_client.stop();
    notify_state();
    return;
  }
  if (m_keepalive_ms <= 0) {  // only a wake check's ping was waited for
    m_keepalive_timer.reset();
    return;
  }
  websocketpp::lib::error_code ping_ec;
  m_client.ping(m_hdl, "", ping_ec);
  m_awaiting_pong = !ping_ec;
  schedule_keepalive();
}

void StreamdeckClientPrivate::submit(Request request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_loop != Loop::running) {
    perform(request);
    return;
  }
  // One drain per batch: it takes whatever is queued when it runs.
  const bool first = m_requests.empty();
  m_requests.push_back(std::move(request));
  if (first) asio::post(m_client.get_io_service(), [this] { drain(); });
}

void StreamdeckClientPrivate::perform(const Request& request) {
  switch (request.kind) {
    case Request::Kind::send: {
      // Without an open connection (not yet open, failed, closed, going away) the frame is lost.
      websocketpp::lib::error_code ec;
      m_client.send(m_hdl, request.text, websocketpp::frame::opcode::text, ec);
      if (ec && request.on_lost) request.on_lost();
      break;
    }
    case Request::Kind::close:
      close_connection();
      break;
    case Request::Kind::check: {
      websocketpp::lib::error_code ping_ec;
      if (m_loop == Loop::running && m_opened && !m_closed && !m_failed) {
        // The next keep-alive turn comes when the answer is due: unanswered, the peer is gone.
        cancel_keepalive();
        m_client.ping(m_hdl, "", ping_ec);
        if (!ping_ec) {
          m_awaiting_pong = true;
          schedule_keepalive(request.within_ms);
          break;
        }
      }
      // Nothing to check: the connection is over (its end was or will be told) or refused the
      // ping (it is closing).
      if (m_checking.exchange(false)) notify_state();
      break;
    }
    case Request::Kind::end: {
      // A connection already closing (after `close`) finishes its closing handshake, bounded by
      // the close timeout: the frames handed over before and the close frame still leave, and
      // the event loop then ends by itself.
      websocketpp::lib::error_code ec;
      const Client::connection_ptr connection = m_client.get_con_from_hdl(m_hdl, ec);
      if (!ec && connection->get_state() == websocketpp::session::state::closing) break;
      // A connection that is not open (still being set up, where a close would wait for the
      // handshake timeout, or already over) cannot be closed: stop the event loop instead.
      if (!close_connection() && m_loop == Loop::running) m_client.stop();
      break;
    }
  }
}

void StreamdeckClientPrivate::drain() {
  std::deque<Request> requests;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    requests.swap(m_requests);
  }
  for (const Request& request : requests) perform(request);
}

StreamdeckClient::StreamdeckClient() : m_private(std::make_unique<StreamdeckClientPrivate>()) {}

StreamdeckClient::~StreamdeckClient() { stop(); }

bool StreamdeckClient::start(int port, const std::string& ip) {
  return start(port, ip, kStartWait);
}

bool StreamdeckClient::start(int port, const std::string& ip, std::chrono::milliseconds wait) {
  end_thread();
  StreamdeckClientPrivate& d = *m_private;
  d.m_failed = false;
  d.m_closed = false;
  d.m_opened = false;
  {
    std::lock_guard<std::mutex> lock(d.m_mutex);
    d.m_stop_requested = false;
    d.m_run_returned = false;
    d.m_reason.clear();
  }
  d.m_checking = false;
  m_thread = std::make_unique<std::thread>(&StreamdeckClient::run, this, port, ip);

  // Until the connection has opened, failed or closed, or the thread has given up, and never
  // longer than the fixed wait.
  std::unique_lock<std::mutex> lock(d.m_mutex);
  d.m_state_changed.wait_for(
      lock, wait, [&d] { return d.m_opened || d.m_failed || d.m_closed || d.m_run_returned; });
  lock.unlock();
  return running();
}

void StreamdeckClient::stop() {
  end_thread();
  m_private->m_opened = false;
}

void StreamdeckClient::end_thread() {
  if (!m_thread) return;
  if (m_thread->joinable()) {
    {
      // Before the loop exists the thread sees this flag and gives up at once.
      std::lock_guard<std::mutex> lock(m_private->m_mutex);
      m_private->m_stop_requested = true;
    }
    StreamdeckClientPrivate& d = *m_private;
    d.submit({StreamdeckClientPrivate::Request::Kind::end, {}});
    {
      // A closing handshake the peer does not answer ends with the connection dropped: the
      // frames before it have been handed to the socket, which sends what it took.
      std::unique_lock<std::mutex> lock(d.m_mutex);
      const bool ended =
          d.m_state_changed.wait_for(lock, std::chrono::milliseconds(d.m_close_wait_ms.load()),
                                     [&d] { return d.m_run_returned; });
      if (!ended && d.m_loop == StreamdeckClientPrivate::Loop::running) d.m_client.stop();
    }
    m_thread->join();
  }
  m_thread.reset();
}

bool StreamdeckClient::running() const {
  return m_private->m_opened && !m_private->m_closed && !m_private->m_failed;
}

bool StreamdeckClient::connecting() const {
  if (!m_thread) return false;
  const StreamdeckClientPrivate& d = *m_private;
  std::lock_guard<std::mutex> lock(m_private->m_mutex);
  return !d.m_run_returned && !d.m_opened && !d.m_failed && !d.m_closed;
}

void StreamdeckClient::send_action(int action) { send_action(action, nullptr); }

void StreamdeckClient::send_action(int action, std::function<void()> on_lost) {
  write_line("send_action");
  nlohmann::json message;
  message["event"] = "testEvent";
  message["action"] = action;
  m_private->submit(
      {StreamdeckClientPrivate::Request::Kind::send, message.dump(), std::move(on_lost)});
}

void StreamdeckClient::set_state_handler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(m_private->m_mutex);
  m_private->m_state_handler = std::move(handler);
}

void StreamdeckClient::set_keepalive(std::chrono::milliseconds interval) {
  m_private->m_keepalive_ms = interval.count();
}

void StreamdeckClient::set_close_wait(std::chrono::milliseconds wait) {
  m_private->m_close_wait_ms = wait.count();
}

std::string StreamdeckClient::reason() const {
  if (running()) return {};
  std::lock_guard<std::mutex> lock(m_private->m_mutex);
  return m_private->m_reason;
}

void StreamdeckClient::check_alive(std::chrono::milliseconds within) {
  if (!running()) return;
  // At once, so the owner holds back sends from now on, not only once the ping has gone out.
  m_private->m_checking = true;
  StreamdeckClientPrivate::Request request{StreamdeckClientPrivate::Request::Kind::check, {}};
  request.within_ms = within.count();
  m_private->submit(std::move(request));
}

bool StreamdeckClient::checking() const { return m_private->m_checking; }

void StreamdeckClient::close() {
  m_private->submit({StreamdeckClientPrivate::Request::Kind::close, {}});
}

void StreamdeckClient::run(int port, const std::string& ip) {
  StreamdeckClientPrivate& d = *m_private;
  d.m_port = port;
  d.m_address = ip;
  try {
    std::unique_lock<std::mutex> lock(d.m_mutex);
    if (d.m_stop_requested) {
      d.m_opened = false;
      d.m_run_returned = true;
      d.m_state_changed.notify_all();
      return;
    }
    d.m_client.clear_access_channels(websocketpp::log::alevel::all);
    d.m_client.clear_error_channels(websocketpp::log::elevel::all);
    d.m_client.init_asio();
    d.m_client.set_user_agent(kUserAgent);

    using std::placeholders::_1;
    using std::placeholders::_2;
    d.m_client.set_open_handler(std::bind(&StreamdeckClientPrivate::OnOpen, &d, &d.m_client, _1));
    d.m_client.set_fail_handler(std::bind(&StreamdeckClientPrivate::OnFail, &d, &d.m_client, _1));
    d.m_client.set_close_handler(std::bind(&StreamdeckClientPrivate::OnClose, &d, &d.m_client, _1));
    d.m_client.set_message_handler(std::bind(&StreamdeckClientPrivate::OnMessage, &d, _1, _2));
    d.m_client.set_pong_handler([&d](websocketpp::connection_hdl, const std::string&) {
      d.m_awaiting_pong = false;
      if (d.m_checking.exchange(false)) d.notify_state();
    });

    // Action frames are a few bytes each: the connection sends them without waiting to coalesce.
    const std::string uri = "ws://" + d.m_address + ":" + std::to_string(d.m_port);
    websocketpp::lib::error_code ec;
    websocketpp::connection_hdl connection = tarn::websocket::open(d.m_client, uri, ec);
    if (ec) {
      write_line("Connect initialization error: " + ec.message());
      d.m_reason = std::string(kInvalid) + ": " + uri + " (" + ec.message() + ")";
      d.m_run_returned = true;
      d.m_state_changed.notify_all();
      return;
    }
    d.m_hdl = connection;
    d.m_loop = StreamdeckClientPrivate::Loop::running;
    lock.unlock();

    d.m_client.run();
  } catch (const websocketpp::exception& e) {
    write_line(std::string("Websocket client threw an exception: ") + e.what());
    d.set_reason(std::string(kLost) + ": " + e.what());
  }
  d.m_opened = false;

  {
    // Requests handed over after the loop's last turn are carried out here, still on this
    // thread; from now on the owner carries out its own.
    std::lock_guard<std::mutex> lock(d.m_mutex);
    const bool had_loop = d.m_loop == StreamdeckClientPrivate::Loop::running;
    d.m_loop = had_loop ? StreamdeckClientPrivate::Loop::ended : d.m_loop;
    for (const StreamdeckClientPrivate::Request& request : d.m_requests) d.perform(request);
    d.m_requests.clear();
    d.m_run_returned = true;
    d.m_state_changed.notify_all();
  }
  d.notify_state();
}

}  // namespace tq
