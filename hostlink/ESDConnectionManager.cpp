#include "hostlink/ESDConnectionManager.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "hostlink/EPLJSONUtils.h"
#include "hostlink/ESDBasePlugin.h"
#include "websocket/client.h"

namespace {

using tarn::websocket::Client;
using json = nlohmann::json;

constexpr char kImagePrefix[] = "data:image/png;base64,";
constexpr std::size_t kImagePrefixLength = sizeof(kImagePrefix) - 1;

}  // namespace

struct ESDConnectionManager::Impl {
  int port;
  std::string pluginUUID;
  std::string registerEvent;
  // Written by Run() on its thread, read by commands that may come from any thread.
  std::mutex connectionMutex;
  websocketpp::connection_hdl connection;
  Client client;
  ESDBasePlugin* plugin;

  websocketpp::connection_hdl Connection() {
    std::lock_guard<std::mutex> lock(connectionMutex);
    return connection;
  }

  void Send(const json& message) {
    const std::string text = message.dump();
    websocketpp::lib::error_code ignored;
    client.send(Connection(), text, websocketpp::frame::opcode::text, ignored);
  }

  void OnOpen(Client* endpoint, websocketpp::connection_hdl handle) {
    std::string registration;
    try {
      registration = json{{"event", registerEvent}, {"uuid", pluginUUID}}.dump();
    } catch (const json::exception&) {
      // An identifier that is not UTF-8 cannot be registered; end the connection so Run()
      // returns instead of waiting unregistered.
      websocketpp::lib::error_code ignored;
      endpoint->close(handle, websocketpp::close::status::internal_endpoint_error, "", ignored);
      return;
    }
    websocketpp::lib::error_code ignored;
    endpoint->send(handle, registration, websocketpp::frame::opcode::text, ignored);
    if (plugin == nullptr) return;
    try {
      plugin->DidRegister();
    } catch (...) {
      // As for any event: the plugin's failure does not end the connection.
    }
  }

  void OnFail(Client*, websocketpp::connection_hdl) {}

  void OnClose(Client*, websocketpp::connection_hdl) {}
};

ESDConnectionManager::ESDConnectionManager(int port, const std::string& pluginUUID,
                                           const std::string& registerEvent,
                                           const std::string& /*info*/, ESDBasePlugin* plugin)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->port = port;
  m_impl->pluginUUID = pluginUUID;
  m_impl->registerEvent = registerEvent;
  m_impl->plugin = plugin;
  if (plugin != nullptr) plugin->m_connectionManager = this;
}

ESDConnectionManager::~ESDConnectionManager() = default;

void ESDConnectionManager::Run() {
  Impl& impl = *m_impl;
  Client& client = impl.client;
  try {
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    client.set_user_agent("WebSocket++/0.8.1");
    client.set_open_handler([&impl](websocketpp::connection_hdl handle) {
      impl.OnOpen(&impl.client, std::move(handle));
    });
    client.set_fail_handler([&impl](websocketpp::connection_hdl handle) {
      impl.OnFail(&impl.client, std::move(handle));
    });
    client.set_close_handler([&impl](websocketpp::connection_hdl handle) {
      impl.OnClose(&impl.client, std::move(handle));
    });
    client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
      if (!message || message->get_opcode() != websocketpp::frame::opcode::text) return;
      DispatchTextFrame(message->get_payload());
    });

    websocketpp::lib::error_code ec;
    websocketpp::connection_hdl connection =
        tarn::websocket::open(client, "ws://127.0.0.1:" + std::to_string(impl.port), ec);
    if (ec) return;
    {
      std::lock_guard<std::mutex> lock(impl.connectionMutex);
      impl.connection = connection;
    }
    client.run();
  } catch (const websocketpp::exception&) {
  }
}

void ESDConnectionManager::DispatchTextFrame(const std::string& frameText) {
  ESDBasePlugin* plugin = m_impl->plugin;
  if (plugin == nullptr) return;
  try {
    const json message = json::parse(frameText);
    const std::string event = EPLJSONUtils::GetStringByName(message, "event", "");
    const std::string context = EPLJSONUtils::GetStringByName(message, "context", "");
    const std::string action = EPLJSONUtils::GetStringByName(message, "action", "");
    const std::string deviceID = EPLJSONUtils::GetStringByName(message, "device", "");
    json payload;
    EPLJSONUtils::GetObjectByName(message, "payload", payload);

    if (event == "keyDown") {
      plugin->KeyDownForAction(action, context, payload, deviceID);
    } else if (event == "keyUp") {
      plugin->KeyUpForAction(action, context, payload, deviceID);
    } else if (event == "willAppear") {
      plugin->WillAppearForAction(action, context, payload, deviceID);
    } else if (event == "willDisappear") {
      plugin->WillDisappearForAction(action, context, payload, deviceID);
    } else if (event == "deviceDidConnect") {
      json deviceInfo;
      EPLJSONUtils::GetObjectByName(message, "deviceInfo", deviceInfo);
      plugin->DeviceDidConnect(deviceID, deviceInfo);
    } else if (event == "deviceDidDisconnect") {
      plugin->DeviceDidDisconnect(deviceID);
    } else if (event == "sendToPlugin") {
      plugin->SendToPlugin(action, context, payload, deviceID);
    } else if (event == "dialDown") {
      plugin->DialDownForAction(action, context, payload, deviceID);
    } else if (event == "dialUp") {
      plugin->DialUpForAction(action, context, payload, deviceID);
    } else if (event == "dialRotate") {
      plugin->DialRotateForAction(action, context, payload, deviceID);
    } else if (event == "touchTap") {
      plugin->TouchTapForAction(action, context, payload, deviceID);
    } else if (event == "systemDidWakeUp") {
      plugin->SystemDidWakeUp();
    } else if (event == "didReceiveGlobalSettings") {
      plugin->DidReceiveGlobalSettings(payload);
    } else if (event == "propertyInspectorDidAppear") {
      plugin->PropertyInspectorDidAppear(action, context, deviceID);
    } else if (event == "propertyInspectorDidDisappear") {
      plugin->PropertyInspectorDidDisappear(action, context, deviceID);
    }
  } catch (...) {
    // The host's message or the plugin's handling of it failed: drop this message only, the
    // connection stays usable for the next one.
  }
}

void ESDConnectionManager::SetTitle(const std::string& title, const std::string& context,
                                    int target) {
  m_impl->Send(json{{"event", "setTitle"},
                    {"context", context},
                    {"payload", json{{"target", target}, {"title", title}}}});
}

void ESDConnectionManager::SetImage(const std::string& base64Image, const std::string& context,
                                    int target) {
  const bool keep =
      base64Image.empty() || base64Image.compare(0, kImagePrefixLength, kImagePrefix) == 0;
  const std::string image = keep ? base64Image : kImagePrefix + base64Image;
  m_impl->Send(json{{"event", "setImage"},
                    {"context", context},
                    {"payload", json{{"image", image}, {"target", target}}}});
}

void ESDConnectionManager::ShowAlertForContext(const std::string& context) {
  m_impl->Send(json{{"event", "showAlert"}, {"context", context}});
}

void ESDConnectionManager::ShowOKForContext(const std::string& context) {
  m_impl->Send(json{{"event", "showOk"}, {"context", context}});
}

void ESDConnectionManager::SetSettings(const nlohmann::json& settings, const std::string& context) {
  json message{{"event", "setSettings"}, {"context", context}};
  message["payload"] = settings;
  m_impl->Send(message);
}

void ESDConnectionManager::SetState(int state, const std::string& context) {
  m_impl->Send(
      json{{"event", "setState"}, {"context", context}, {"payload", json{{"state", state}}}});
}

void ESDConnectionManager::SetFeedback(const nlohmann::json& payload, const std::string& context) {
  json message{{"event", "setFeedback"}, {"context", context}};
  message["payload"] = payload;
  m_impl->Send(message);
}

void ESDConnectionManager::SendToPropertyInspector(const std::string& action,
                                                   const std::string& context,
                                                   const nlohmann::json& payload) {
  json message{{"action", action}, {"event", "sendToPropertyInspector"}, {"context", context}};
  message["payload"] = payload;
  m_impl->Send(message);
}

void ESDConnectionManager::SwitchToProfile(const std::string& deviceID,
                                           const std::string& profileName) {
  if (deviceID.empty()) return;
  json message{{"event", "switchToProfile"}, {"context", m_impl->pluginUUID}, {"device", deviceID}};
  if (!profileName.empty()) message["payload"] = json{{"profile", profileName}};
  m_impl->Send(message);
}

void ESDConnectionManager::LogMessage(const std::string& message) {
  if (message.empty()) return;
  m_impl->Send(json{{"event", "logMessage"}, {"payload", json{{"message", message}}}});
}

void ESDConnectionManager::GetGlobalSettings() {
  m_impl->Send(json{{"event", "getGlobalSettings"}, {"context", m_impl->pluginUUID}});
}

void ESDConnectionManager::SetGlobalSettings(const nlohmann::json& settings) {
  json message{{"event", "setGlobalSettings"}, {"context", m_impl->pluginUUID}};
  message["payload"] = settings;
  m_impl->Send(message);
}
