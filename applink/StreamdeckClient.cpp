#include "applink/StreamdeckClient.h"

#include <asio/error.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <websocketpp/uri.hpp>

#include "applink/event_loop_impl.h"
#include "websocket/client.h"

namespace tq {

namespace {

using tarn::websocket::Client;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The version our handshake announces; the installed library would announce its own.
constexpr const char* kUserAgent = "WebSocket++/0.8.1";

constexpr websocketpp::close::status::value kGoingAway = websocketpp::close::status::going_away;

// How long `start` waits at most for the connection to open or fail.
constexpr milliseconds kStartWait{100};
// A name lookup that has not answered by then is given up (and left to finish on its own).
constexpr milliseconds kLookupWait{5000};

// One whole line per write, so that lines from several threads never interleave mid-line.
void write_line(const std::string& text, bool flush = false) {
  const std::string line = text + "\n";
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (flush) std::cout.flush();
}

// The reason texts of `reason()`; the owner shows them to people and matches on their beginning.
constexpr const char* kRefused = "Connection refused";
constexpr const char* kTimedOut = "No answer (timed out)";
constexpr const char* kNoRoute = "No route to TarnVistrel's computer";
constexpr const char* kNoHost = "Host name not found";
constexpr const char* kRejected = "The application refused the connection";
constexpr const char* kLost = "Connection lost";
constexpr const char* kInvalid = "Address not valid";
const std::string kNoPong = std::string(kLost) + ": no answer to a ping";

// Why a connection that never opened failed, by its error code: the system's codes are compared
// by value with asio's constants, which are the platform's own (errno here, WSA codes on
// Windows), so every platform sorts a failure the same way. `http_status` is the status of the
// handshake's answer, 0 when none came.
std::string failure_reason(const std::error_code& ec, int http_status) {
  if (ec.category() == asio::error::get_system_category()) {
    switch (ec.value()) {
      case asio::error::connection_refused:
        return kRefused;
      case asio::error::timed_out:
        return kTimedOut;
      case asio::error::host_unreachable:
      case asio::error::network_unreachable:
        return std::string(kNoRoute) + ": " + ec.message();
      default:
        break;
    }
  }
  if (ec == websocketpp::error::open_handshake_timeout ||
      ec == websocketpp::transport::error::timeout) {
    return kTimedOut;
  }
  if (ec == websocketpp::processor::error::invalid_http_status ||
      (http_status != 0 && http_status != 101)) {
    return std::string(kRejected) + ": HTTP status " + std::to_string(http_status);
  }
  if (!ec) return kLost;
  return std::string(kLost) + ": " + ec.message();
}

// The host of a WebSocket URI without the brackets an IPv6 address has there.
std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string uri_for(const std::string& numeric_or_name, int port) {
  const std::string host = numeric_or_name.find(':') == std::string::npos
                               ? numeric_or_name
                               : "[" + numeric_or_name + "]";
  return "ws://" + host + ":" + std::to_string(port);
}

// The system's lookup, on the lookup's own thread: the numeric addresses of `host`.
std::vector<std::string> system_lookup(const std::string& host) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::error_code ec;
  const auto results = resolver.resolve(host, "", ec);
  if (ec) throw std::runtime_error(ec.message());
  std::vector<std::string> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

}  // namespace

// Everything one link knows. Lives on the link's loop: every member without a lock or an atomic
// is used there only. The flags, the phase and the reason are also read by the owner's thread.
class StreamdeckClientPrivate : public std::enable_shared_from_this<StreamdeckClientPrivate> {
 public:
  enum class Phase { down, resolving, connecting, handshaking, open, confirming, closing, ended };

  StreamdeckClientPrivate(EventLoop& loop, bool own_thread)
      : m_loop(loop),
        m_own_thread(own_thread),
        m_keepalive_timer(loop),
        m_confirm_timer(loop),
        m_lookup_timer(loop),
        m_close_timer(loop),
        m_check_timer(loop) {
    m_client.clear_access_channels(websocketpp::log::alevel::all);
    m_client.clear_error_channels(websocketpp::log::elevel::all);
  }

  // --- the owner's requests, on the loop ---
  void start(int port, const std::string& ip);
  void send(std::string text, StreamdeckClient::Outcome outcome);
  void close();
  void end();
  void give_up();
  void check(milliseconds within);

  // --- read from any thread ---
  bool running() const { return m_opened && !m_closed && !m_failed; }
  bool connecting() const {
    const Phase phase = m_phase_seen;
    return phase == Phase::resolving || phase == Phase::connecting || phase == Phase::handshaking;
  }
  bool ended() const { return m_phase_seen == Phase::ended; }
  std::string reason() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reason;
  }
  /// Nothing of the connection is left on the loop: retired links are dropped then.
  bool finished() const { return m_phase == Phase::ended && m_hdl.expired(); }

  /// Own thread: waits until `done` holds or `wait` passes.
  bool wait_for(milliseconds wait, const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, wait, done);
  }

  // Cleared by the owner before a start; from then on the link counts as being set up.
  void reset() {
    m_failed = false;
    m_closed = false;
    m_opened = false;
    m_checking = false;
    m_phase_seen = Phase::connecting;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reason.clear();
  }

  std::atomic<bool> m_opened{false};
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_checking{false};
  std::atomic<long long> m_keepalive_ms{5000};
  std::atomic<long long> m_close_wait_ms{5000};
  std::atomic<long long> m_confirm_wait_ms{1500};

  void set_state_handler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state_handler = std::move(handler);
  }
  void set_lookup(StreamdeckClient::Lookup lookup) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lookup = std::move(lookup);
  }

 private:
  struct Sent {
    std::uint64_t seq;
    Clock::time_point sent;
    StreamdeckClient::Outcome outcome;
  };
  struct Ping {
    std::uint64_t number;
    std::string payload;
    std::uint64_t covers;  // every frame up to this sequence number was sent before the ping
    Clock::time_point sent;
  };

  void set_phase(Phase phase) {
    m_phase = phase;
    m_phase_seen = phase;
  }
  void set_reason(std::string reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reason = std::move(reason);
  }
  bool is_open() const { return m_phase == Phase::open || m_phase == Phase::confirming; }

  /// Runs `handler` for the owner: posted on an owner's loop, so the owner never meets its own
  /// call inside one of ours; at once on a thread of the link's own.
  void deliver(std::function<void()> handler) {
    if (m_own_thread) {
      handler();
    } else {
      m_loop.post(std::move(handler));
    }
  }
  /// Wakes an owner waiting for the state and tells the state handler.
  void notify();

  void connect_to(const std::vector<std::string>& addresses);
  void on_lookup(std::uint64_t id, const std::vector<std::string>& addresses,
                 const std::string& error);
  void fail_before_open(const std::string& reason, const std::string& message);

  void on_tcp_connected(websocketpp::connection_hdl hdl);
  void on_open(websocketpp::connection_hdl hdl);
  void on_fail(websocketpp::connection_hdl hdl);
  void on_close(websocketpp::connection_hdl hdl);
  void on_pong(const std::string& payload);
  /// Every unconfirmed frame up to sequence number `seq` is delivered.
  void confirm_through(std::uint64_t seq);

  bool send_ping();
  void schedule_confirm_ping();
  void arm_confirm_timer();
  void keepalive_tick();

  /// The connection is lost with frames perhaps unconfirmed: `line`, the reason, an abortive
  /// close and every unconfirmed frame lost.
  void lose(const char* line, const std::string& reason);
  /// Every unconfirmed frame is lost with `reason`.
  void lose_unconfirmed(const std::string& reason);
  /// Closes the socket under the connection; with `abortive` the peer gets a reset and no byte
  /// is ever sent again.
  void close_socket(bool abortive);
  /// Asks for the closing handshake; writes the error line and returns false when refused.
  bool close_connection();
  void enter_closing();
  void stop_timers();

  EventLoop& m_loop;
  const bool m_own_thread;
  Client m_client;
  bool m_initialised = false;
  int m_port = 9384;
  std::string m_address = "127.0.0.1";
  websocketpp::connection_hdl m_hdl;
  Phase m_phase = Phase::down;
  std::atomic<Phase> m_phase_seen{Phase::down};

  std::uint64_t m_lookup_id = 0;
  std::uint64_t m_next_seq = 0;  // of the frames sent
  std::uint64_t m_pings_sent = 0;
  std::uint64_t m_check_ping = 0;  // the wake check's ping, while checking
  bool m_confirm_ping_due = false;
  std::deque<Sent> m_unconfirmed;
  std::deque<Ping> m_pings;  // unanswered, oldest first

  EventLoop::Timer m_keepalive_timer;
  EventLoop::Timer m_confirm_timer;
  EventLoop::Timer m_lookup_timer;
  EventLoop::Timer m_close_timer;
  EventLoop::Timer m_check_timer;

  // Guards the reason and the owner's settings below; held only for copies, never across a call.
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_reason;
  std::function<void()> m_state_handler;
  StreamdeckClient::Lookup m_lookup;
};

void StreamdeckClientPrivate::notify() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    handler = m_state_handler;
  }
  m_changed.notify_all();
  if (handler) deliver(std::move(handler));
}

void StreamdeckClientPrivate::start(int port, const std::string& ip) {
  m_port = port;
  m_address = ip;
  try {
    // The transport can be set up only once in the object's life: a second start throws here.
    m_client.init_asio(&m_loop.impl().io);
    if (!m_initialised) {
      m_initialised = true;
      m_client.set_user_agent(kUserAgent);
      m_client.set_tcp_post_init_handler(
          [this](websocketpp::connection_hdl h) { on_tcp_connected(std::move(h)); });
      m_client.set_open_handler([this](websocketpp::connection_hdl h) { on_open(std::move(h)); });
      m_client.set_fail_handler([this](websocketpp::connection_hdl h) { on_fail(std::move(h)); });
      m_client.set_close_handler([this](websocketpp::connection_hdl h) { on_close(std::move(h)); });
      m_client.set_message_handler(
          [](websocketpp::connection_hdl, Client::message_ptr) { write_line("OnMessage"); });
      m_client.set_pong_handler(
          [this](websocketpp::connection_hdl, const std::string& payload) { on_pong(payload); });
    }
  } catch (const websocketpp::exception& e) {
    write_line(std::string("Websocket client threw an exception: ") + e.what());
    set_reason(std::string(kLost) + ": " + e.what());
    set_phase(Phase::ended);
    notify();
    return;
  }

  // The address must form a URI before anything is looked up.
  const std::string uri = "ws://" + ip + ":" + std::to_string(port);
  if (!websocketpp::uri(uri).get_valid()) {
    const std::string message = make_error_code(websocketpp::error::invalid_uri).message();
    write_line("Connect initialization error: " + message);
    set_reason(std::string(kInvalid) + ": " + uri + " (" + message + ")");
    set_phase(Phase::ended);
    notify();
    return;
  }

  const std::string host = bare_host(ip);
  std::error_code numeric;
  asio::ip::make_address(host, numeric);
  if (!numeric) {
    connect_to({host});
    return;
  }

  // The lookup runs on a thread that holds only what it owns: a lookup that never returns keeps
  // nobody waiting, and its late answer reaches this link only if both it and the loop still exist.
  set_phase(Phase::resolving);
  const std::uint64_t id = ++m_lookup_id;
  StreamdeckClient::Lookup lookup;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    lookup = m_lookup;
  }
  if (!lookup) lookup = system_lookup;
  std::thread([gate = m_loop.impl().gate, self = weak_from_this(), id, host,
               lookup = std::move(lookup)] {
    std::vector<std::string> addresses;
    std::string error;
    try {
      addresses = lookup(host);
    } catch (const std::exception& e) {
      error = e.what();
    }
    gate->post([self, id, addresses = std::move(addresses), error = std::move(error)] {
      if (const auto link = self.lock()) link->on_lookup(id, addresses, error);
    });
  }).detach();
  m_lookup_timer.start(kLookupWait, [this, id] {
    on_lookup(id, {}, "no answer within " + std::to_string(kLookupWait.count() / 1000) + " s");
  });
}

void StreamdeckClientPrivate::on_lookup(std::uint64_t id, const std::vector<std::string>& addresses,
                                        const std::string& error) {
  if (id != m_lookup_id || m_phase != Phase::resolving) return;  // given up meanwhile
  m_lookup_timer.cancel();
  if (addresses.empty()) {
    const std::string message = error.empty() ? "no address" : error;
    fail_before_open(std::string(kNoHost) + ": " + message, message);
    return;
  }
  connect_to(addresses);
}

void StreamdeckClientPrivate::fail_before_open(const std::string& reason,
                                               const std::string& message) {
  set_reason(reason);
  m_failed = true;
  set_phase(Phase::ended);
  notify();
  write_line("OnFail");
  write_line("Failed with reason: " + message);
}

void StreamdeckClientPrivate::connect_to(const std::vector<std::string>& addresses) {
  // The first address that forms a URI (a scoped IPv6 address may not).
  websocketpp::lib::error_code ec;
  for (const std::string& address : addresses) {
    const std::string uri = uri_for(address, m_port);
    if (!websocketpp::uri(uri).get_valid()) continue;
    m_hdl = tarn::websocket::open(m_client, uri, ec);
    if (ec) break;
    set_phase(Phase::connecting);
    return;
  }
  const std::string message =
      ec ? ec.message() : make_error_code(websocketpp::error::invalid_uri).message();
  write_line("Connect initialization error: " + message);
  set_reason(std::string(kInvalid) + ": " + uri_for(m_address, m_port) + " (" + message + ")");
  set_phase(Phase::ended);
  notify();
}

void StreamdeckClientPrivate::on_tcp_connected(websocketpp::connection_hdl) {
  if (m_phase == Phase::connecting) {
    set_phase(Phase::handshaking);
  } else if (m_phase == Phase::ended) {
    close_socket(true);  // given up while the connection was being made
  }
}

void StreamdeckClientPrivate::on_open(websocketpp::connection_hdl) {
  if (m_phase == Phase::ended) {
    close_socket(true);
    return;
  }
  write_line("OnOpen");
  set_reason("");
  m_opened = true;
  set_phase(Phase::open);
  const long long interval = m_keepalive_ms;
  if (interval > 0) m_keepalive_timer.start(milliseconds(interval), [this] { keepalive_tick(); });
  notify();
}

// The flag is set before the line is written, so whoever reads the line may rely on the owner
// seeing the link as no longer running.
void StreamdeckClientPrivate::on_fail(websocketpp::connection_hdl hdl) {
  if (m_phase == Phase::ended) return;  // given up already; its end was told then
  websocketpp::lib::error_code lookup;
  const Client::connection_ptr connection = m_client.get_con_from_hdl(hdl, lookup);
  const std::error_code ec = lookup ? lookup : connection->get_ec();
  const int status = lookup ? 0 : connection->get_response_code();
  const bool was_open = m_opened;
  const std::string reason =
      was_open ? std::string(kLost) + ": " + ec.message() : failure_reason(ec, status);
  set_reason(reason);
  m_failed = true;
  m_checking = false;
  stop_timers();
  set_phase(Phase::ended);
  lose_unconfirmed(reason);
  notify();
  write_line("OnFail");
  write_line("Failed with reason: " + ec.message());
}

void StreamdeckClientPrivate::on_close(websocketpp::connection_hdl hdl) {
  if (m_phase == Phase::ended) return;
  // The application answers our close frame only after reading every frame sent before it: a
  // closing handshake we began and it completed confirms them all.
  websocketpp::lib::error_code lookup;
  const Client::connection_ptr connection = m_client.get_con_from_hdl(hdl, lookup);
  const bool confirmed =
      m_phase == Phase::closing && !lookup &&
      connection->get_remote_close_code() != websocketpp::close::status::abnormal_close;
  set_reason(kLost);
  m_closed = true;
  m_checking = false;
  stop_timers();
  set_phase(Phase::ended);
  if (confirmed) confirm_through(m_next_seq);
  lose_unconfirmed(kLost);
  notify();
  write_line("OnClose");
}

void StreamdeckClientPrivate::on_pong(const std::string& payload) {
  // A peer may answer only the newest of several pings: an answer confirms every ping before it.
  std::size_t answered = 0;
  while (answered < m_pings.size() && m_pings[answered].payload != payload) ++answered;
  if (answered == m_pings.size()) return;  // not ours
  const Ping ping = m_pings[answered];
  m_pings.erase(m_pings.begin(), m_pings.begin() + static_cast<std::ptrdiff_t>(answered) + 1);

  confirm_through(ping.covers);
  arm_confirm_timer();
  if (m_phase == Phase::confirming && m_unconfirmed.empty()) set_phase(Phase::open);
  if (m_check_ping != 0 && ping.number >= m_check_ping) {
    m_check_ping = 0;
    m_check_timer.cancel();
    if (m_checking.exchange(false)) notify();
  }
}

void StreamdeckClientPrivate::confirm_through(std::uint64_t seq) {
  // Taken off the queue before anyone hears of them: an outcome told at once (a link of its own
  // thread) then finds the queue as it will stay.
  std::vector<StreamdeckClient::Outcome> delivered;
  while (!m_unconfirmed.empty() && m_unconfirmed.front().seq <= seq) {
    delivered.push_back(std::move(m_unconfirmed.front().outcome));
    m_unconfirmed.pop_front();
  }
  for (auto& outcome : delivered) {
    if (outcome) deliver([outcome = std::move(outcome)] { outcome(true, ""); });
  }
}

bool StreamdeckClientPrivate::send_ping() {
  const std::uint64_t number = ++m_pings_sent;
  const std::string payload = std::to_string(number);
  websocketpp::lib::error_code ec;
  m_client.ping(m_hdl, payload, ec);
  if (ec) return false;
  m_pings.push_back({number, payload, m_next_seq, Clock::now()});
  return true;
}

void StreamdeckClientPrivate::schedule_confirm_ping() {
  if (m_confirm_ping_due) return;
  m_confirm_ping_due = true;
  // After the handlers already queued, so a burst of sends shares one ping.
  m_loop.post([self = shared_from_this()] {
    self->m_confirm_ping_due = false;
    if (!self->is_open() && self->m_phase != Phase::closing) return;
    if (!self->m_pings.empty() && self->m_pings.back().covers == self->m_next_seq) return;
    self->send_ping();
  });
}

void StreamdeckClientPrivate::arm_confirm_timer() {
  if (m_unconfirmed.empty()) {
    m_confirm_timer.cancel();
    return;
  }
  const milliseconds wait(m_confirm_wait_ms.load());
  m_confirm_timer.start_at(m_unconfirmed.front().sent + wait, [this, wait] {
    lose("Confirm timeout", std::string(kLost) + ": TarnVistrel did not confirm a press within " +
                                std::to_string(wait.count()) + " ms");
  });
}

void StreamdeckClientPrivate::keepalive_tick() {
  if (!is_open()) return;
  const milliseconds interval(m_keepalive_ms.load());
  if (!m_pings.empty() && Clock::now() - m_pings.front().sent >= interval) {
    // No close frame will come from a peer that is gone, and a closing handshake would only wait
    // for its own timeout.
    lose("Ping timeout", kNoPong);
    return;
  }
  if (interval.count() <= 0) return;
  send_ping();
  m_keepalive_timer.start(interval, [this] { keepalive_tick(); });
}

void StreamdeckClientPrivate::send(std::string text, StreamdeckClient::Outcome outcome) {
  websocketpp::lib::error_code ec;
  if (is_open()) m_client.send(m_hdl, text, websocketpp::frame::opcode::text, ec);
  if (!is_open() || ec) {
    // Not open (not yet, failed, closed, going away): the frame is lost.
    if (outcome) {
      std::string reason = this->reason();
      if (reason.empty()) reason = kLost;
      deliver([outcome = std::move(outcome), reason] { outcome(false, reason); });
    }
    return;
  }
  m_unconfirmed.push_back({++m_next_seq, Clock::now(), std::move(outcome)});
  set_phase(Phase::confirming);
  if (!m_confirm_timer.pending()) arm_confirm_timer();
  schedule_confirm_ping();
}

void StreamdeckClientPrivate::check(milliseconds within) {
  if (is_open() && send_ping()) {
    m_check_ping = m_pings.back().number;
    m_check_timer.start(within, [this] { lose("Ping timeout", kNoPong); });
    return;
  }
  // Nothing to check: the connection is over (its end was or will be told) or refused the ping.
  if (m_checking.exchange(false)) notify();
}

void StreamdeckClientPrivate::lose(const char* line, const std::string& reason) {
  if (m_phase == Phase::ended) return;
  set_reason(reason);
  m_closed = true;
  m_checking = false;
  m_check_ping = 0;
  write_line(line);
  stop_timers();
  set_phase(Phase::ended);
  close_socket(true);
  lose_unconfirmed(reason);
  notify();
}

void StreamdeckClientPrivate::lose_unconfirmed(const std::string& reason) {
  std::deque<Sent> lost;
  lost.swap(m_unconfirmed);
  m_pings.clear();
  m_confirm_timer.cancel();
  for (Sent& sent : lost) {
    if (sent.outcome) {
      deliver([outcome = std::move(sent.outcome), reason] { outcome(false, reason); });
    }
  }
}

void StreamdeckClientPrivate::close_socket(bool abortive) {
  websocketpp::lib::error_code ec;
  const Client::connection_ptr connection = m_client.get_con_from_hdl(m_hdl, ec);
  if (ec) return;
  asio::ip::tcp::socket& socket = connection->get_raw_socket();
  if (!socket.is_open()) return;
  std::error_code ignored;
  if (abortive) socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

bool StreamdeckClientPrivate::close_connection() {
  websocketpp::lib::error_code ec;
  m_client.close(m_hdl, kGoingAway, "", ec);
  if (!ec) return true;
  write_line("> Error closing connection: " + ec.message(), true);
  return false;
}

void StreamdeckClientPrivate::enter_closing() {
  set_phase(Phase::closing);
  m_keepalive_timer.cancel();
  m_close_timer.start(milliseconds(m_close_wait_ms.load()), [this] {
    // The application did not finish the closing handshake: what it has confirmed stays
    // delivered; anything unconfirmed is lost and its bytes are never sent.
    const bool unconfirmed = !m_unconfirmed.empty();
    set_reason(kLost);
    m_closed = true;
    stop_timers();
    set_phase(Phase::ended);
    close_socket(unconfirmed);
    lose_unconfirmed(std::string(kLost) + ": no answer to the closing handshake");
    notify();
  });
  notify();
}

void StreamdeckClientPrivate::close() {
  switch (m_phase) {
    case Phase::closing:
      return;
    case Phase::open:
    case Phase::confirming:
      if (close_connection()) enter_closing();
      return;
    case Phase::down:
    case Phase::resolving:
    case Phase::connecting:
    case Phase::handshaking:
    case Phase::ended:
      close_connection();  // refused: it writes its line
      return;
  }
}

void StreamdeckClientPrivate::end() {
  switch (m_phase) {
    case Phase::closing:
      return;  // its closing handshake finishes, bounded by the close wait
    case Phase::open:
    case Phase::confirming:
      if (close_connection()) {
        enter_closing();
        return;
      }
      break;
    case Phase::down:
    case Phase::resolving:
    case Phase::connecting:
    case Phase::handshaking:
    case Phase::ended:
      // Not open: a close would wait for the opening handshake's timeout, so the connection is
      // given up at once (after the refused close's line).
      close_connection();
      break;
  }
  give_up();
}

void StreamdeckClientPrivate::give_up() {
  if (m_phase == Phase::ended) return;
  m_lookup_id++;  // a lookup's late answer finds nobody
  stop_timers();
  set_phase(Phase::ended);
  close_socket(true);
  m_checking = false;
  lose_unconfirmed(kLost);
  notify();
}

void StreamdeckClientPrivate::stop_timers() {
  m_keepalive_timer.cancel();
  m_confirm_timer.cancel();
  m_lookup_timer.cancel();
  m_close_timer.cancel();
  m_check_timer.cancel();
}

StreamdeckClient::StreamdeckClient()
    : m_own_loop(std::make_unique<EventLoop>()),
      m_private(std::make_shared<StreamdeckClientPrivate>(*m_own_loop, true)) {
  m_loop = m_own_loop.get();
}

StreamdeckClient::StreamdeckClient(EventLoop& loop)
    : m_loop(&loop), m_private(std::make_shared<StreamdeckClientPrivate>(loop, false)) {}

StreamdeckClient::~StreamdeckClient() {
  if (m_own_loop) {
    stop();
    m_private.reset();  // before its loop: the endpoint's asio objects belong to that loop
    return;
  }
  // The owner hears no more of the link's state; the outcomes of its frames still reach it.
  m_private->set_state_handler(nullptr);
  m_private->end();
  StreamdeckClientPrivate* link = m_private.get();
  m_loop->retire(std::move(m_private), [link] { return link->finished(); });
}

void StreamdeckClient::on_loop(std::function<void(StreamdeckClientPrivate&)> work) {
  if (!m_own_loop || !m_thread) {
    work(*m_private);
    return;
  }
  m_loop->post([link = m_private, work = std::move(work)] { work(*link); });
}

bool StreamdeckClient::start(int port, const std::string& ip) {
  return start(port, ip, kStartWait);
}

bool StreamdeckClient::start(int port, const std::string& ip, milliseconds wait) {
  StreamdeckClientPrivate& d = *m_private;
  if (!m_own_loop) {
    d.reset();
    d.start(port, ip);
    return running();
  }
  end_thread();
  d.reset();
  // Queued before the thread exists, so a `stop` right after this finds the start before it.
  m_loop->post([link = m_private, port, ip] { link->start(port, ip); });
  m_thread = std::make_unique<std::thread>([loop = m_loop] { loop->run(); });
  // Until the connection has opened, failed or closed, or was given up, and never longer than
  // the wait.
  d.wait_for(wait, [&d] { return d.m_opened || d.m_failed || d.m_closed || d.ended(); });
  return running();
}

void StreamdeckClient::run(int port, const std::string& ip) {
  m_loop->post([link = m_private, port, ip] { link->start(port, ip); });
  m_loop->run();
}

void StreamdeckClient::stop() {
  if (m_own_loop) {
    end_thread();
  } else {
    m_private->end();
  }
  m_private->m_opened = false;
}

void StreamdeckClient::end_thread() {
  if (!m_thread) return;
  StreamdeckClientPrivate& d = *m_private;
  on_loop([](StreamdeckClientPrivate& link) { link.end(); });
  // The link's own close wait ends a closing handshake the peer does not answer; the margin is
  // for a loaded machine.
  const milliseconds wait(d.m_close_wait_ms.load() + 500);
  if (!d.wait_for(wait, [&d] { return d.ended(); })) {
    on_loop([](StreamdeckClientPrivate& link) { link.give_up(); });
    d.wait_for(std::chrono::seconds(1), [&d] { return d.ended(); });
  }
  // After every handler queued before, so the outcomes they tell still reach the owner.
  m_loop->post([loop = m_loop] { loop->stop(); });
  m_thread->join();
  m_thread.reset();
}

bool StreamdeckClient::running() const { return m_private->running(); }

bool StreamdeckClient::connecting() const {
  if (m_own_loop && !m_thread) return false;
  return m_private->connecting();
}

void StreamdeckClient::send_action(int action) { send_action(action, Outcome()); }

void StreamdeckClient::send_action(int action, std::function<void()> on_lost) {
  Outcome outcome;
  if (on_lost) {
    outcome = [on_lost = std::move(on_lost)](bool delivered, const std::string&) {
      if (!delivered) on_lost();
    };
  }
  send_action(action, std::move(outcome));
}

void StreamdeckClient::send_action(int action, Outcome outcome) {
  write_line("send_action");
  nlohmann::json message;
  message["event"] = "testEvent";
  message["action"] = action;
  on_loop(
      [text = message.dump(), outcome = std::move(outcome)](StreamdeckClientPrivate& link) mutable {
        link.send(std::move(text), std::move(outcome));
      });
}

void StreamdeckClient::set_state_handler(std::function<void()> handler) {
  m_private->set_state_handler(std::move(handler));
}

void StreamdeckClient::set_keepalive(milliseconds interval) {
  m_private->m_keepalive_ms = interval.count();
}

void StreamdeckClient::set_close_wait(milliseconds wait) {
  m_private->m_close_wait_ms = wait.count();
}

void StreamdeckClient::set_confirm_wait(milliseconds wait) {
  m_private->m_confirm_wait_ms = wait.count();
}

void StreamdeckClient::set_lookup(Lookup lookup) { m_private->set_lookup(std::move(lookup)); }

std::string StreamdeckClient::reason() const {
  if (running()) return {};
  return m_private->reason();
}

void StreamdeckClient::check_alive(milliseconds within) {
  if (!running()) return;
  // At once, so the owner holds back sends from now on, not only once the ping has gone out.
  m_private->m_checking = true;
  on_loop([within](StreamdeckClientPrivate& link) { link.check(within); });
}

bool StreamdeckClient::checking() const { return m_private->m_checking; }

void StreamdeckClient::close() {
  on_loop([](StreamdeckClientPrivate& link) { link.close(); });
}

}  // namespace tq
