#include "plugin/MyStreamDeckPlugin.h"

#include "config/ConfigProxy.h"
#include "config/ConfigUtils.h"

namespace tq {

// The shared configuration code asks its host program for translations; the plugin shows no
// text of its own, so every text stands as it is.
const char* locale_pgettext(const char* /*context*/, const char* text) { return text; }

}  // namespace tq

MyStreamDeckPlugin::MyStreamDeckPlugin() {
  {
    const std::shared_ptr<tq::ConfigProxy> config = tq::ConfigUtils::read();
    m_port = config->m_config.streamdeck_port;
    m_host = config->m_config.streamdeck_ip;
  }  // nothing changed, so dropping the proxy writes nothing

  m_client = std::make_unique<tq::StreamdeckClient>();
  if (!m_client->start(m_port, m_host)) {
    m_client->stop();
    m_client.reset();
  }
}

MyStreamDeckPlugin::~MyStreamDeckPlugin() {
  if (m_client) {
    m_client->stop();
    m_client.reset();
  }
}

void MyStreamDeckPlugin::restart_link() {
  // The old client's destructor stops it (close, then join) before the new one starts.
  m_client = std::make_unique<tq::StreamdeckClient>();
  if (!m_client->start(m_port, m_host)) m_client.reset();
}

void MyStreamDeckPlugin::KeyDownForAction(const std::string& inAction,
                                          const std::string& /*inContext*/,
                                          const nlohmann::json& /*inPayload*/,
                                          const std::string& /*inDeviceID*/) {
  static const std::string action_prefix = "com.brightwick.tarnvistrel.channel";

  if (!m_client || !m_client->running()) {
    restart_link();
    if (!m_client) return;
  }
  // The leading characters are not compared with the prefix: whatever follows them is sent.
  const int action = std::stoi(inAction.substr(action_prefix.size()));
  m_client->send_action(action);
}

void MyStreamDeckPlugin::KeyUpForAction(const std::string&, const std::string&,
                                        const nlohmann::json&, const std::string&) {}

void MyStreamDeckPlugin::WillAppearForAction(const std::string& /*inAction*/,
                                             const std::string& inContext,
                                             const nlohmann::json& /*inPayload*/,
                                             const std::string& /*inDeviceID*/) {
  std::lock_guard<std::mutex> lock(m_visible_contexts_mutex);
  m_visible_contexts.insert(inContext);
}

void MyStreamDeckPlugin::WillDisappearForAction(const std::string& /*inAction*/,
                                                const std::string& inContext,
                                                const nlohmann::json& /*inPayload*/,
                                                const std::string& /*inDeviceID*/) {
  std::lock_guard<std::mutex> lock(m_visible_contexts_mutex);
  m_visible_contexts.erase(inContext);
}

void MyStreamDeckPlugin::DeviceDidConnect(const std::string&, const nlohmann::json&) {}

void MyStreamDeckPlugin::DeviceDidDisconnect(const std::string&) {}

void MyStreamDeckPlugin::SendToPlugin(const std::string&, const std::string&, const nlohmann::json&,
                                      const std::string&) {}
