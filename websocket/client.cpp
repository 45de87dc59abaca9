#include "websocket/client.h"

template class websocketpp::client<tarn::websocket::Config>;
template class websocketpp::connection<tarn::websocket::Config>;
template class websocketpp::transport::asio::endpoint<tarn::websocket::Config::transport_config>;
template class websocketpp::transport::asio::connection<tarn::websocket::Config::transport_config>;
