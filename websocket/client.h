// The WebSocket client both links use: the host link (hostlink/ESDConnectionManager.cpp) and the
// application link (applink/StreamdeckClient.cpp). websocketpp is header-only, so every unit
// that uses the client would otherwise compile its protocol engine again, for each target of
// the bundle. Here the engine's classes are declared explicitly instantiated and opening a
// connection is an ordinary function; client.cpp compiles them once, which makes each link's
// unit compile in about half the time.
//
// Private to hostlink and applink: no public header includes this one.
#pragma once

#include <string>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace tarn::websocket {

using Config = websocketpp::config::asio_client;
using Client = websocketpp::client<Config>;

// Starts opening a connection from client (its asio initialised) to uri, such as
// "ws://127.0.0.1:28196", with Nagle's algorithm off: the links send frames of a few bytes that
// must go out at once. The connection opens once client runs. Returns its handle; on a uri that
// cannot be used, sets ec and returns an empty handle.
websocketpp::connection_hdl open(Client& client, const std::string& uri,
                                 websocketpp::lib::error_code& ec);

}  // namespace tarn::websocket

// The classes whose members are defined outside their class body, which is most of the protocol
// engine. websocketpp::endpoint stays implicit: its move constructor does not compile for this
// configuration (the random generator it moves holds a mutex), and an explicit instantiation
// compiles every member. Members defined in a class body, such as the whole asio transport, are
// compiled wherever they are called anyway, so that they can be inlined; an explicit
// instantiation of them would only cost time here. Opening a connection, the largest of them, is
// therefore open() above.
extern template class websocketpp::client<tarn::websocket::Config>;
extern template class websocketpp::connection<tarn::websocket::Config>;
