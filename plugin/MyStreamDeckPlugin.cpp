#include "plugin/MyStreamDeckPlugin.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/ConfigProxy.h"
#include "config/ConfigUtils.h"
#include "hostlink/ESDConnectionManager.h"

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

void MyStreamDeckPlugin::report_lost_press(const std::string& context) {
  if (m_connectionManager == nullptr) return;
  m_connectionManager->ShowAlertForContext(context);
  {
    std::lock_guard<std::mutex> lock(m_lost_press_mutex);
    if (m_lost_press_logged) return;
    m_lost_press_logged = true;
  }
  try {
    m_connectionManager->LogMessage("TarnVistrel is not reachable at " + m_host + ":" +
                                    std::to_string(m_port));
  } catch (const nlohmann::json::exception&) {
    // A host name from the configuration file that is not UTF-8 cannot go into a host message;
    // the alert on the key has been shown all the same.
  }
}

void MyStreamDeckPlugin::KeyDownForAction(const std::string& inAction,
                                          const std::string& inContext,
                                          const nlohmann::json& /*inPayload*/,
                                          const std::string& /*inDeviceID*/) {
  static const std::string action_prefix = "com.brightwick.tarnvistrel.channel";

  // Read the number first, but report a malformed identifier only after the link's restart:
  // that restart stays in effect, and a malformed press is never shown as a lost one.
  // The leading characters are not compared with the prefix: whatever follows them is sent.
  std::optional<int> action;
  std::exception_ptr malformed;
  try {
    action = std::stoi(inAction.substr(action_prefix.size()));
  } catch (...) {
    malformed = std::current_exception();
  }

  if (!m_client || !m_client->running()) {
    restart_link();
    if (!m_client) {
      if (malformed) std::rethrow_exception(malformed);
      report_lost_press(inContext);
      return;
    }
  }
  if (malformed) std::rethrow_exception(malformed);
  {
    std::lock_guard<std::mutex> lock(m_lost_press_mutex);
    m_lost_press_logged = false;
  }
  // The link may have ended since it was seen running: a frame it then refuses is a lost press
  // like any other (reported from the link's thread, or from this one while the old link ends).
  m_client->send_action(*action, [this, context = inContext] { report_lost_press(context); });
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
