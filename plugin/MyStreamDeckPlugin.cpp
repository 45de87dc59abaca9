#include "plugin/MyStreamDeckPlugin.h"

#include <chrono>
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

  m_client = new_client();
  if (!m_client->start(m_port, m_host)) {
    m_client->stop();
    m_client.reset();
  }
  m_visible_contexts.set_reachable(m_client != nullptr);  // no key is visible yet

  // The keeper's first turn looks at the link. Under the keeper's mutex: the link's thread may be
  // leaving its own note already.
  poke_keeper(false);
  m_keeper = std::thread(&MyStreamDeckPlugin::keep_link, this);
}

MyStreamDeckPlugin::~MyStreamDeckPlugin() {
  {
    std::lock_guard<std::mutex> lock(m_keeper_mutex);
    m_stopping = true;
  }
  m_keeper_wake.notify_all();
  m_keeper.join();
  if (m_client) {
    m_client->stop();
    m_client.reset();
  }
}

std::unique_ptr<tq::StreamdeckClient> MyStreamDeckPlugin::new_client() {
  auto client = std::make_unique<tq::StreamdeckClient>();
  // Runs on the client's thread, possibly while this plugin holds m_link_mutex and waits for
  // that thread: it only leaves a note for the keeper.
  client->set_state_handler([this] { poke_keeper(false); });
  return client;
}

void MyStreamDeckPlugin::restart_link() {
  // The old client is stopped (close, then join) before the new one starts.
  m_client.reset();
  m_client = new_client();
  if (!m_client->start(m_port, m_host)) m_client.reset();
}

void MyStreamDeckPlugin::poke_keeper(bool retry) {
  {
    std::lock_guard<std::mutex> lock(m_keeper_mutex);
    m_link_changed = true;
    m_retry_now = m_retry_now || retry;
  }
  m_keeper_wake.notify_all();
}

bool MyStreamDeckPlugin::link_up() {
  std::lock_guard<std::mutex> lock(m_link_mutex);
  // A link that is over is let go at once, its thread joined; one still opening is kept.
  if (m_client && !m_client->running() && !m_client->connecting()) m_client.reset();
  return m_client && m_client->running();
}

void MyStreamDeckPlugin::send_states(const std::vector<KeyStates::Command>& commands) {
  if (commands.empty()) return;  // and then the manager may not exist yet
  for (const KeyStates::Command& command : commands) {
    try {
      m_connectionManager->SetState(command.state, command.context);
    } catch (const nlohmann::json::exception&) {
      // A context that is not UTF-8 cannot go into a host message; the host never sends one.
    }
  }
}

void MyStreamDeckPlugin::keep_link() {
  using Clock = std::chrono::steady_clock;
  RetryBackoff backoff;
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point due = kNever;  // of the next background attempt, while the link is down
  std::unique_lock<std::mutex> lock(m_keeper_mutex);
  for (;;) {
    const auto requested = [this] { return m_stopping || m_link_changed || m_retry_now; };
    if (due != kNever) {
      m_keeper_wake.wait_until(lock, due, requested);
    } else {
      m_keeper_wake.wait(lock, requested);
    }
    if (m_stopping) return;
    if (m_retry_now) backoff.reset();
    const bool retry = m_retry_now || Clock::now() >= due;
    m_link_changed = false;
    m_retry_now = false;
    lock.unlock();

    bool up = link_up();
    if (!up && retry) {
      std::lock_guard<std::mutex> link(m_link_mutex);
      if (!m_client || !m_client->running()) {
        // A connection still opening when `start` gives up stays: its state handler brings the
        // keeper back when it opens or fails. One that failed is let go, its thread joined.
        m_client.reset();
        m_client = new_client();
        up = m_client->start(m_port, m_host);
        if (!up && !m_client->connecting()) m_client.reset();
      } else {
        up = true;  // a key press reopened it meanwhile
      }
    }
    {
      std::lock_guard<std::mutex> keys(m_visible_contexts_mutex);
      send_states(m_visible_contexts.set_reachable(up));
    }

    lock.lock();
    if (up) {
      backoff.reset();
      due = kNever;
    } else if (due == kNever || retry) {
      due = Clock::now() + backoff.next();
    }
  }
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

  std::lock_guard<std::mutex> link(m_link_mutex);
  if (!m_client || !m_client->running()) {
    restart_link();
    poke_keeper(false);  // the keys follow whatever the restart gave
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
                                             const nlohmann::json& inPayload,
                                             const std::string& /*inDeviceID*/) {
  std::lock_guard<std::mutex> lock(m_visible_contexts_mutex);
  if (auto command = m_visible_contexts.appear(inContext, inPayload)) send_states({*command});
}

void MyStreamDeckPlugin::WillDisappearForAction(const std::string& /*inAction*/,
                                                const std::string& inContext,
                                                const nlohmann::json& /*inPayload*/,
                                                const std::string& /*inDeviceID*/) {
  std::lock_guard<std::mutex> lock(m_visible_contexts_mutex);
  m_visible_contexts.disappear(inContext);
}

void MyStreamDeckPlugin::DeviceDidConnect(const std::string&, const nlohmann::json&) {}

void MyStreamDeckPlugin::DeviceDidDisconnect(const std::string&) {}

void MyStreamDeckPlugin::SendToPlugin(const std::string&, const std::string&, const nlohmann::json&,
                                      const std::string&) {}

void MyStreamDeckPlugin::SystemDidWakeUp() { poke_keeper(true); }
