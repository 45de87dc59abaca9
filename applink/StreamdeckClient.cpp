#include "applink/StreamdeckClient.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace tq {

namespace {

using Client = websocketpp::client<websocketpp::config::asio_client>;

// The version our handshake announces; the installed library would announce its own.
constexpr const char* kUserAgent = "WebSocket++/0.8.1";

constexpr websocketpp::close::status::value kGoingAway = websocketpp::close::status::going_away;

// One whole line per write, so that lines from the two threads never interleave mid-line.
void write_line(const std::string& text, bool flush = false) {
  const std::string line = text + "\n";
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (flush) std::cout.flush();
}

}  // namespace

class StreamdeckClientPrivate {
 public:
  void OnOpen(Client* client, websocketpp::connection_hdl hdl);
  void OnFail(Client* client, websocketpp::connection_hdl hdl);
  void OnClose(Client* client, websocketpp::connection_hdl hdl);
  void OnMessage(websocketpp::connection_hdl hdl, Client::message_ptr message);

  /// The handle `send_action` and `close` use; empty until the connection has been requested.
  websocketpp::connection_hdl handle() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hdl;
  }

  /// Asks the connection to close with status 1001; writes the error line and returns false
  /// when that is refused (no connection under the handle, or not in the open state).
  bool close_connection() {
    websocketpp::lib::error_code ec;
    m_client.close(handle(), kGoingAway, "", ec);
    if (!ec) return true;
    write_line("> Error closing connection: " + ec.message(), true);
    return false;
  }

  Client m_client;
  int m_port = 9384;
  std::string m_address = "127.0.0.1";
  websocketpp::connection_hdl m_hdl;
  std::atomic<bool> m_opened{false};
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_closed{false};

  // The set-up of the endpoint on the client thread and a stop from the owner's thread may
  // meet at any point (the thread may not even have begun when the owner gives up), so both
  // sides take this lock: it guards m_hdl, m_transport_ready and m_stop_requested.
  std::mutex m_mutex;
  bool m_transport_ready = false;  // the event loop exists and can be stopped
  bool m_stop_requested = false;   // the owner stopped before the event loop existed
};

void StreamdeckClientPrivate::OnOpen(Client*, websocketpp::connection_hdl) {
  write_line("OnOpen");
  m_opened = true;
}

void StreamdeckClientPrivate::OnFail(Client* client, websocketpp::connection_hdl hdl) {
  write_line("OnFail");
  Client::connection_ptr connection = client->get_con_from_hdl(hdl);
  write_line("Failed with reason: " + connection->get_ec().message());
  m_failed = true;
}

void StreamdeckClientPrivate::OnClose(Client*, websocketpp::connection_hdl) {
  write_line("OnClose");
  m_closed = true;
}

void StreamdeckClientPrivate::OnMessage(websocketpp::connection_hdl, Client::message_ptr) {
  write_line("OnMessage");
}

StreamdeckClient::StreamdeckClient() : m_private(std::make_unique<StreamdeckClientPrivate>()) {}

StreamdeckClient::~StreamdeckClient() { stop(); }

bool StreamdeckClient::start(int port, const std::string& ip) {
  end_thread();
  m_private->m_failed = false;
  m_private->m_closed = false;
  m_private->m_opened = false;
  {
    std::lock_guard<std::mutex> lock(m_private->m_mutex);
    m_private->m_stop_requested = false;
  }
  m_thread = std::make_unique<std::thread>(&StreamdeckClient::run, this, port, ip);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return running();
}

void StreamdeckClient::stop() {
  end_thread();
  m_private->m_opened = false;
}

void StreamdeckClient::end_thread() {
  if (!m_thread) return;
  if (m_thread->joinable()) {
    if (!m_private->close_connection()) {
      // The connection is not open: still being set up (a close would wait for the handshake
      // timeout), or already over. Stopping the event loop ends the thread at once either way.
      std::lock_guard<std::mutex> lock(m_private->m_mutex);
      m_private->m_stop_requested = true;
      if (m_private->m_transport_ready) m_private->m_client.stop();
    }
    m_thread->join();
  }
  m_thread.reset();
}

bool StreamdeckClient::running() const {
  return m_private->m_opened && !m_private->m_closed && !m_private->m_failed;
}

void StreamdeckClient::send_action(int action) {
  write_line("send_action");
  nlohmann::json message;
  message["event"] = "testEvent";
  message["action"] = action;
  websocketpp::lib::error_code ignored;
  m_private->m_client.send(m_private->handle(), message.dump(), websocketpp::frame::opcode::text,
                           ignored);
}

void StreamdeckClient::close() { m_private->close_connection(); }

void StreamdeckClient::run(int port, const std::string& ip) {
  StreamdeckClientPrivate& d = *m_private;
  d.m_port = port;
  d.m_address = ip;
  try {
    std::unique_lock<std::mutex> lock(d.m_mutex);
    if (d.m_stop_requested) {
      d.m_opened = false;
      return;
    }
    d.m_client.clear_access_channels(websocketpp::log::alevel::all);
    d.m_client.clear_error_channels(websocketpp::log::elevel::all);
    d.m_client.init_asio();
    d.m_transport_ready = true;
    d.m_client.set_user_agent(kUserAgent);

    using std::placeholders::_1;
    using std::placeholders::_2;
    d.m_client.set_open_handler(std::bind(&StreamdeckClientPrivate::OnOpen, &d, &d.m_client, _1));
    d.m_client.set_fail_handler(std::bind(&StreamdeckClientPrivate::OnFail, &d, &d.m_client, _1));
    d.m_client.set_close_handler(std::bind(&StreamdeckClientPrivate::OnClose, &d, &d.m_client, _1));
    d.m_client.set_message_handler(std::bind(&StreamdeckClientPrivate::OnMessage, &d, _1, _2));
    // Action frames are a few bytes each: send them without waiting to coalesce.
    d.m_client.set_tcp_pre_init_handler([&d](websocketpp::connection_hdl hdl) {
      websocketpp::lib::error_code ec;
      Client::connection_ptr connection = d.m_client.get_con_from_hdl(hdl, ec);
      if (ec) return;
      asio::error_code ignored;
      connection->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    });

    const std::string uri = "ws://" + d.m_address + ":" + std::to_string(d.m_port);
    websocketpp::lib::error_code ec;
    Client::connection_ptr connection = d.m_client.get_connection(uri, ec);
    if (ec) {
      write_line("Connect initialization error: " + ec.message());
      return;
    }
    d.m_hdl = connection->get_handle();
    d.m_client.connect(connection);
    lock.unlock();

    d.m_client.run();
  } catch (const websocketpp::exception& e) {
    write_line(std::string("Websocket client threw an exception: ") + e.what());
  }
  d.m_opened = false;
}

}  // namespace tq
