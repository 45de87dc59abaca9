/*
 * Compiles the shared protocol engine and queues outgoing connections, which progress only while
 * the caller runs the client.
 */
#include "websocket/client.h"

#include <utility>

template class websocketpp::client<tarn::websocket::Config>;
template class websocketpp::connection<tarn::websocket::Config>;

namespace tarn::websocket {

websocketpp::connection_hdl open(Client& client, const std::string& uri,
                                 websocketpp::lib::error_code& ec) {
  Client::connection_ptr connection = client.get_connection(uri, ec);
  if (ec) return {};
  // Runs once TCP connects, before the WebSocket handshake. It holds client by reference, so
  // client must outlive the attempt; if setting the option fails, the connection carries on
  // without it.
  connection->set_tcp_pre_init_handler([&client](websocketpp::connection_hdl handle) {
    websocketpp::lib::error_code lookup;
    Client::connection_ptr opened = client.get_con_from_hdl(std::move(handle), lookup);
    if (lookup) return;
    websocketpp::lib::asio::error_code ignored;
    opened->get_socket().set_option(websocketpp::lib::asio::ip::tcp::no_delay(true), ignored);
  });
  // Taken first, because the move below empties connection.
  websocketpp::connection_hdl handle = connection->get_handle();
  client.connect(std::move(connection));
  return handle;
}

}  // namespace tarn::websocket
