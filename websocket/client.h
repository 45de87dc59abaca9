// The WebSocket client both links use: the host link (hostlink/ESDConnectionManager.cpp) and the
// application link (applink/StreamdeckClient.cpp). websocketpp is header-only, so every unit
// that uses the client would otherwise compile the whole of it, asio's transport included, for
// each target. Here its classes are declared explicitly instantiated; client.cpp instantiates
// them once, which makes each link's unit compile in about half the time.
//
// Private to hostlink and applink: no public header includes this one.
#pragma once

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace tarn::websocket {

using Config = websocketpp::config::asio_client;
using Client = websocketpp::client<Config>;

}  // namespace tarn::websocket

// websocketpp::endpoint itself stays implicit: its move constructor does not compile for this
// configuration (the random generator it moves holds a mutex), and an explicit instantiation
// would compile every member. The members used are small and forward to the classes below.
extern template class websocketpp::client<tarn::websocket::Config>;
extern template class websocketpp::connection<tarn::websocket::Config>;
extern template class websocketpp::transport::asio::endpoint<
    tarn::websocket::Config::transport_config>;
extern template class websocketpp::transport::asio::connection<
    tarn::websocket::Config::transport_config>;
