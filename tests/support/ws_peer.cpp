#include "tests/support/ws_peer.h"

#include <array>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace tarn::testing {
namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

template <class Predicate>
bool wait_until(std::mutex& mutex, std::condition_variable& changed,
                std::chrono::milliseconds timeout, Predicate ready) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, timeout, ready);
}

// Opens `acceptor` on a free port of 127.0.0.1 and returns the port.
std::uint16_t listen_on_loopback(asio::ip::tcp::acceptor& acceptor) {
  asio::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on 127.0.0.1: " + ec.message());
  return acceptor.local_endpoint(ec).port();
}

}  // namespace

struct WsPeer::Impl {
  Server server;
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<WsFrame> frames;
  std::map<Handle, int, std::owner_less<Handle>> index_of;
  std::vector<Handle> open;  // in opening order; closed ones are removed
  int opens = 0;
  int closes = 0;
  std::string user_agent;
  std::string resource;
  int remote_close_code = 0;
  std::function<void(const WsFrame&)> on_frame;
  std::atomic<bool> answer_pings{true};
  std::atomic<int> pings{0};
  // When the last ping arrived, as steady-clock ticks since its epoch (0: none yet).
  std::atomic<std::chrono::steady_clock::rep> last_ping{0};
  std::atomic<int> refuse_status{0};

  void on_open(Handle handle) {
    auto connection = server.get_con_from_hdl(handle);
    std::lock_guard<std::mutex> lock(mutex);
    index_of[handle] = opens++;
    open.push_back(handle);
    user_agent = connection->get_request_header("User-Agent");
    resource = connection->get_resource();
    changed.notify_all();
  }

  void on_close(Handle handle) {
    const int code = server.get_con_from_hdl(handle)->get_remote_close_code();
    std::lock_guard<std::mutex> lock(mutex);
    remote_close_code = code;
    for (auto it = open.begin(); it != open.end(); ++it) {
      if (!it->owner_before(handle) && !handle.owner_before(*it)) {
        open.erase(it);
        break;
      }
    }
    ++closes;
    changed.notify_all();
  }

  void on_message(Handle handle, Server::message_ptr message) {
    WsFrame frame;
    frame.received = Clock::now();
    frame.text = message->get_opcode() == websocketpp::frame::opcode::text;
    frame.payload = message->get_payload();
    std::function<void(const WsFrame&)> handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto found = index_of.find(handle);
      frame.connection = found == index_of.end() ? -1 : found->second;
      frames.push_back(frame);
      handler = on_frame;
      changed.notify_all();
    }
    if (handler) handler(frame);
  }

  // Runs `work` on the peer's thread and returns its result; false when the thread does not
  // get to it in time. A frame handler already runs there: posting would wait for itself.
  bool on_thread(std::function<bool()> work) {
    if (std::this_thread::get_id() == thread.get_id()) return work();
    auto task = std::make_shared<std::packaged_task<bool()>>(std::move(work));
    auto result = task->get_future();
    asio::post(server.get_io_service(), [task] { (*task)(); });
    if (result.wait_for(kDefaultWait) != std::future_status::ready) return false;
    return result.get();
  }

  std::vector<Handle> open_handles() {
    std::lock_guard<std::mutex> lock(mutex);
    return open;
  }
};

WsPeer::WsPeer(std::uint16_t port) : m_impl(std::make_unique<Impl>()) {
  Impl& impl = *m_impl;
  impl.server.clear_access_channels(websocketpp::log::alevel::all);
  impl.server.clear_error_channels(websocketpp::log::elevel::all);
  impl.server.init_asio();
  impl.server.set_reuse_addr(true);
  impl.server.set_open_handler([&impl](Handle h) { impl.on_open(h); });
  // Like a real host, send small frames at once: latency measured against this peer must not
  // include Nagle's wait for an acknowledgement.
  impl.server.set_tcp_post_init_handler([&impl](Handle h) {
    websocketpp::lib::error_code ec;
    const Server::connection_ptr connection = impl.server.get_con_from_hdl(h, ec);
    if (ec) return;
    asio::error_code ignored;
    connection->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  });
  impl.server.set_close_handler([&impl](Handle h) { impl.on_close(h); });
  impl.server.set_validate_handler([&impl](Handle h) {
    const int status = impl.refuse_status;
    if (status == 0) return true;
    websocketpp::lib::error_code ec;
    const Server::connection_ptr connection = impl.server.get_con_from_hdl(h, ec);
    if (!ec) connection->set_status(static_cast<websocketpp::http::status_code::value>(status));
    return false;
  });
  impl.server.set_ping_handler([&impl](Handle, const std::string&) {
    impl.last_ping = std::chrono::steady_clock::now().time_since_epoch().count();
    ++impl.pings;
    return impl.answer_pings.load();
  });
  impl.server.set_message_handler(
      [&impl](Handle h, Server::message_ptr m) { impl.on_message(h, std::move(m)); });

  websocketpp::lib::error_code ec;
  impl.server.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (!ec) impl.server.start_accept(ec);
  if (ec)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             ec.message());
  asio::error_code local_ec;
  impl.port = impl.server.get_local_endpoint(local_ec).port();
  impl.thread = std::thread([&impl] { impl.server.run(); });
}

WsPeer::~WsPeer() {
  m_impl->server.stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

std::uint16_t WsPeer::port() const { return m_impl->port; }

void WsPeer::set_on_frame(std::function<void(const WsFrame&)> handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->on_frame = std::move(handler);
}

bool WsPeer::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) {
  return wait_until(m_impl->mutex, m_impl->changed, timeout,
                    [this, count] { return m_impl->frames.size() >= count; });
}

bool WsPeer::wait_for_opens(int count, std::chrono::milliseconds timeout) {
  return wait_until(m_impl->mutex, m_impl->changed, timeout,
                    [this, count] { return m_impl->opens >= count; });
}

bool WsPeer::wait_for_closes(int count, std::chrono::milliseconds timeout) {
  return wait_until(m_impl->mutex, m_impl->changed, timeout,
                    [this, count] { return m_impl->closes >= count; });
}

std::vector<WsFrame> WsPeer::frames() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->frames;
}

std::size_t WsPeer::frame_count() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->frames.size();
}

WsFrame WsPeer::frame(std::size_t index) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->frames.at(index);
}

std::vector<std::string> WsPeer::texts() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  std::vector<std::string> result;
  for (const WsFrame& frame : m_impl->frames) {
    if (frame.text) result.push_back(frame.payload);
  }
  return result;
}

int WsPeer::opens() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->opens;
}

int WsPeer::closes() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->closes;
}

std::string WsPeer::user_agent() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->user_agent;
}

std::string WsPeer::resource() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->resource;
}

int WsPeer::remote_close_code() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->remote_close_code;
}

bool WsPeer::send_text(const std::string& text) {
  Impl& impl = *m_impl;
  return impl.on_thread([&impl, text] {
    auto open = impl.open_handles();
    if (open.empty()) return false;
    websocketpp::lib::error_code ec;
    impl.server.send(open.back(), text, websocketpp::frame::opcode::text, ec);
    return !ec;
  });
}

bool WsPeer::send_binary(const std::string& bytes) {
  Impl& impl = *m_impl;
  return impl.on_thread([&impl, bytes] {
    auto open = impl.open_handles();
    if (open.empty()) return false;
    websocketpp::lib::error_code ec;
    impl.server.send(open.back(), bytes, websocketpp::frame::opcode::binary, ec);
    return !ec;
  });
}

bool WsPeer::close(std::uint16_t code, const std::string& reason) {
  Impl& impl = *m_impl;
  return impl.on_thread([&impl, code, reason] {
    auto open = impl.open_handles();
    for (const Handle& handle : open) {
      websocketpp::lib::error_code ec;
      impl.server.close(handle, code, reason, ec);
    }
    return !open.empty();
  });
}

void WsPeer::drop() {
  Impl& impl = *m_impl;
  impl.on_thread([&impl] {
    for (const Handle& handle : impl.open_handles()) {
      websocketpp::lib::error_code ec;
      auto connection = impl.server.get_con_from_hdl(handle, ec);
      if (ec) continue;
      asio::error_code ignored;
      connection->get_raw_socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      connection->get_raw_socket().close(ignored);
    }
    return true;
  });
}

struct SilentListener::Impl {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  std::thread thread;
  std::uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  int accepts = 0;

  void accept_next() {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    asio::ip::tcp::socket& target = *socket;
    acceptor.async_accept(target,
                          [this, s = std::move(socket)](const asio::error_code& ec) mutable {
                            if (ec) return;
                            sockets.push_back(std::move(s));
                            {
                              std::lock_guard<std::mutex> lock(mutex);
                              ++accepts;
                              changed.notify_all();
                            }
                            accept_next();
                          });
  }
};

SilentListener::SilentListener() : m_impl(std::make_unique<Impl>()) {
  Impl& impl = *m_impl;
  impl.port = listen_on_loopback(impl.acceptor);
  impl.accept_next();
  impl.thread = std::thread([&impl] { impl.io.run(); });
}

SilentListener::~SilentListener() {
  m_impl->io.stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

std::uint16_t SilentListener::port() const { return m_impl->port; }

bool SilentListener::wait_for_accepts(int count, std::chrono::milliseconds timeout) {
  return wait_until(m_impl->mutex, m_impl->changed, timeout,
                    [this, count] { return m_impl->accepts >= count; });
}

}  // namespace tarn::testing

namespace tarn::testing {

void WsPeer::set_answer_pings(bool answer) { m_impl->answer_pings = answer; }

int WsPeer::pings() const { return m_impl->pings; }

std::chrono::steady_clock::time_point WsPeer::last_ping() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(m_impl->last_ping.load()));
}

void WsPeer::set_refuse_handshakes(int status) { m_impl->refuse_status = status; }

}  // namespace tarn::testing

namespace tarn::testing {

struct HandshakeDelay::Impl {
  // One relayed connection: the client's socket and the one to the peer, each direction copied
  // by its own read-write loop. Kept alive by the handlers that use it.
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(asio::io_context& io) : client(io), peer(io), timer(io) {}
    asio::ip::tcp::socket client;
    asio::ip::tcp::socket peer;
    asio::steady_timer timer;
    std::array<char, 16384> upstream{};
    std::array<char, 16384> downstream{};

    void close() {
      asio::error_code ignored;
      client.close(ignored);
      peer.close(ignored);
    }
    static void pump(std::shared_ptr<Session> self, asio::ip::tcp::socket& from,
                     asio::ip::tcp::socket& to, std::array<char, 16384>& buffer) {
      from.async_read_some(asio::buffer(buffer), [self, &from, &to, &buffer](
                                                     const asio::error_code& ec, std::size_t n) {
        if (ec) return self->close();
        asio::async_write(to, asio::buffer(buffer.data(), n),
                          [self, &from, &to, &buffer](const asio::error_code& wec, std::size_t) {
                            if (wec) return self->close();
                            pump(self, from, to, buffer);
                          });
      });
    }
  };

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::uint16_t target_port = 0;
  std::chrono::milliseconds delay{0};
  std::thread thread;
  std::uint16_t port = 0;
  std::vector<std::weak_ptr<Session>> sessions;  // on the relay's thread only

  mutable std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> accepted;

  void accept_next() {
    auto session = std::make_shared<Session>(io);
    acceptor.async_accept(session->client, [this, session](const asio::error_code& ec) {
      if (ec) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        accepted.push_back(std::chrono::steady_clock::now());
      }
      sessions.push_back(session);
      session->timer.expires_after(delay);
      session->timer.async_wait([this, session](const asio::error_code& timer_ec) {
        if (timer_ec) return session->close();
        const asio::ip::tcp::endpoint target(asio::ip::make_address("127.0.0.1"), target_port);
        session->peer.async_connect(target, [session](const asio::error_code& connect_ec) {
          if (connect_ec) return session->close();
          asio::error_code ignored;
          session->peer.set_option(asio::ip::tcp::no_delay(true), ignored);
          session->client.set_option(asio::ip::tcp::no_delay(true), ignored);
          Session::pump(session, session->client, session->peer, session->upstream);
          Session::pump(session, session->peer, session->client, session->downstream);
        });
      });
      accept_next();
    });
  }
};

HandshakeDelay::HandshakeDelay(std::uint16_t target_port, std::chrono::milliseconds delay)
    : m_impl(std::make_unique<Impl>()) {
  Impl& impl = *m_impl;
  impl.target_port = target_port;
  impl.delay = delay;
  impl.port = listen_on_loopback(impl.acceptor);
  impl.accept_next();
  impl.thread = std::thread([&impl] { impl.io.run(); });
}

HandshakeDelay::~HandshakeDelay() {
  Impl& impl = *m_impl;
  asio::post(impl.io, [&impl] {
    asio::error_code ignored;
    impl.acceptor.close(ignored);
    for (const auto& weak : impl.sessions) {
      if (auto session = weak.lock()) session->close();
    }
    impl.io.stop();
  });
  if (impl.thread.joinable()) impl.thread.join();
}

std::uint16_t HandshakeDelay::port() const { return m_impl->port; }

int HandshakeDelay::accepts() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return static_cast<int>(m_impl->accepted.size());
}

std::vector<std::chrono::steady_clock::time_point> HandshakeDelay::accept_times() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->accepted;
}

}  // namespace tarn::testing
