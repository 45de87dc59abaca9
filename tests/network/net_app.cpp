// The test application on the second computer: a WebSocket server on ADDRESS:PORT that answers
// pings (websocketpp's own pong) and writes one line per event to standard output, flushed at
// once, so that the test reading it can restart it and still tell connections apart:
//   listening PORT
//   open CONNECTION
//   frame CONNECTION NANOSECONDS PAYLOAD     (NANOSECONDS: the monotonic clock at its arrival)
//   close CONNECTION
// One thread; it runs until killed.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT\n", argv[0]);
    return 2;
  }
  Server server;
  std::map<Handle, int, std::owner_less<Handle>> index_of;
  int opens = 0;
  server.clear_access_channels(websocketpp::log::alevel::all);
  server.clear_error_channels(websocketpp::log::elevel::all);
  server.init_asio();
  server.set_reuse_addr(true);
  server.set_tcp_post_init_handler([&server](Handle h) {
    websocketpp::lib::error_code ec;
    const Server::connection_ptr connection = server.get_con_from_hdl(h, ec);
    if (ec) return;
    asio::error_code ignored;
    connection->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  });
  server.set_open_handler([&](Handle h) {
    index_of[h] = opens;
    say("open " + std::to_string(opens++));
  });
  server.set_close_handler([&](Handle h) {
    const auto found = index_of.find(h);
    if (found != index_of.end()) say("close " + std::to_string(found->second));
  });
  server.set_message_handler([&](Handle h, Server::message_ptr message) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto found = index_of.find(h);
    say("frame " + std::to_string(found == index_of.end() ? -1 : found->second) + " " +
        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + " " +
        message->get_payload());
  });

  websocketpp::lib::error_code ec;
  const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
  asio::error_code address_ec;
  const asio::ip::address address = asio::ip::make_address(argv[1], address_ec);
  if (address_ec) ec = address_ec;
  if (!ec) server.listen(asio::ip::tcp::endpoint(address, port), ec);
  if (!ec) server.start_accept(ec);
  if (ec) {
    std::fprintf(stderr, "cannot listen on %s:%s: %s\n", argv[1], argv[2], ec.message().c_str());
    return 1;
  }
  say("listening " + std::to_string(port));
  server.run();
  return 0;
}
