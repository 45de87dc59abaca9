#include "plugin/MyStreamDeckPlugin.h"

#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "config/ConfigProxy.h"
#include "config/ConfigUtils.h"
#include "hostlink/ESDConnectionManager.h"
#include "hostlink/ESDLocalizer.h"

namespace tq {

// The shared configuration code asks its host program for translations; the plugin shows no
// text of its own, so every text stands as it is.
const char* locale_pgettext(const char* /*context*/, const char* text) { return text; }

}  // namespace tq

namespace {

constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";
constexpr std::size_t kActionPrefixLength = sizeof("com.brightwick.tarnvistrel.channel") - 1;

// At most this many panel tests at once; a request beyond them is ignored.
constexpr std::size_t kMaxTests = 4;

// One whole line per write, so lines from several threads never interleave mid-line.
void write_line(const std::string& text) {
  const std::string line = text + "\n";
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

}  // namespace

MyStreamDeckPlugin::MyStreamDeckPlugin() {
  {
    const std::shared_ptr<tq::ConfigProxy> config = tq::ConfigUtils::read();
    m_file_address = address_from_file(config->m_config.streamdeck_ip,
                                       config->m_config.streamdeck_port, settings_file_in_use());
  }  // nothing changed, so dropping the proxy writes nothing
  m_address = m_file_address;
  m_address_label = m_address.label();

  bool up = false;
  if (m_address.valid()) {
    m_client = new_client();
    ++m_generation;
    up = m_client->start(m_address.port, m_address.uri_host());
    // A handshake still under way continues: the keeper hears when it completes.
    if (!up && !m_client->connecting()) {
      m_last_reason = m_client->reason();
      m_client.reset();
    }
  }
  m_visible_contexts.set_reachable(up);  // no key or dial is visible yet
  m_visible_dials.set_reachable(up);

  // The keeper's first turn looks at the link. Under the keeper's mutex: the link's thread may be
  // leaving its own note already.
  poke_keeper(false);
  m_keeper = std::thread(&MyStreamDeckPlugin::keep_link, this);
}

MyStreamDeckPlugin::~MyStreamDeckPlugin() {
  {
    std::lock_guard<std::mutex> lock(m_test_mutex);
    m_tests_stopping = true;
  }
  m_test_changed.notify_all();
  for (Test& test : m_tests) test.thread.join();  // no new test starts any more
  {
    std::lock_guard<std::mutex> lock(m_keeper_mutex);
    m_stopping = true;
  }
  m_keeper_wake.notify_all();
  m_keeper.join();
  std::unique_ptr<tq::StreamdeckClient> client;
  {
    std::lock_guard<std::mutex> lock(m_link_mutex);
    client = std::move(m_client);
  }
  if (client) client->stop();
}

std::unique_ptr<tq::StreamdeckClient> MyStreamDeckPlugin::new_client() {
  auto client = std::make_unique<tq::StreamdeckClient>();
  client->set_close_wait(kCloseWait);
  // Runs on the client's thread, possibly while the keeper waits for that thread: it only
  // leaves a note for the keeper.
  client->set_state_handler([this] { poke_keeper(false); });
  return client;
}

void MyStreamDeckPlugin::poke_keeper(bool retry) {
  {
    std::lock_guard<std::mutex> lock(m_keeper_mutex);
    m_link_changed = true;
    m_retry_now = m_retry_now || retry;
  }
  m_keeper_wake.notify_all();
}

LinkStatus MyStreamDeckPlugin::status_locked() const {
  LinkStatus status;
  status.address = m_address;
  status.ready = m_client && m_client->running();
  if (status.ready) return status;
  if (!m_address.valid()) {
    status.reason = m_address.invalid;
  } else {
    status.reason = m_client ? m_client->reason() : std::string();
    if (status.reason.empty()) status.reason = m_last_reason;
  }
  return status;
}

LinkStatus MyStreamDeckPlugin::status() {
  std::lock_guard<std::mutex> lock(m_link_mutex);
  return status_locked();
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

void MyStreamDeckPlugin::send_feedback(const std::vector<DialStates::Command>& commands) {
  if (commands.empty()) return;
  for (const DialStates::Command& command : commands) {
    try {
      m_connectionManager->SetFeedback(command.feedback, command.context);
    } catch (const nlohmann::json::exception&) {
      // Text that is not UTF-8 (from a language file, say) cannot go into a host message.
    }
  }
}

void MyStreamDeckPlugin::send_to_panel(const std::string& action, const std::string& context,
                                       const nlohmann::json& payload) {
  if (m_connectionManager == nullptr) return;
  try {
    m_connectionManager->SendToPropertyInspector(action, context, payload);
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 (a host name from the settings file, say) cannot be sent.
  }
}

void MyStreamDeckPlugin::publish_status(const LinkStatus& status) {
  std::set<std::pair<std::string, std::string>> panels;
  {
    std::lock_guard<std::mutex> lock(m_panel_mutex);
    if (m_last_status && *m_last_status == status) return;
    m_last_status = status;
    panels = m_panels;
  }
  for (const auto& [action, context] : panels) {
    send_to_panel(action, context, status_message(status, action));
  }
}

void MyStreamDeckPlugin::keep_link() {
  RetryBackoff backoff;
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point due = kNever;  // of the next background attempt, while the link is down
  std::unique_lock<std::mutex> lock(m_keeper_mutex);
  for (;;) {
    const auto requested = [this] {
      return m_stopping || m_link_changed || m_retry_now || m_next_address;
    };
    Clock::time_point wake_at = due;
    if (!m_presses.empty() && m_presses.front().deadline < wake_at) {
      wake_at = m_presses.front().deadline;
    }
    if (wake_at != kNever) {
      m_keeper_wake.wait_until(lock, wake_at, requested);
    } else {
      m_keeper_wake.wait(lock, requested);
    }
    if (m_stopping) return;
    if (m_retry_now) backoff.reset();
    const bool retry = m_retry_now || Clock::now() >= due;
    std::optional<AppAddress> next_address = std::move(m_next_address);
    m_next_address.reset();
    m_link_changed = false;
    m_retry_now = false;
    lock.unlock();

    // Links let go of here end after the link mutex is released: ending one that is open waits
    // for its closing handshake (at most kCloseWait).
    std::vector<std::unique_ptr<tq::StreamdeckClient>> retired;
    std::vector<Press> lost;
    std::string lost_reason;
    bool up = false;
    bool moved = false;
    LinkStatus status;
    {
      std::lock_guard<std::mutex> link(m_link_mutex);
      if (next_address) {
        const bool same = next_address->host == m_address.host &&
                          next_address->port == m_address.port &&
                          next_address->valid() == m_address.valid();
        m_address = *next_address;
        if (!same) {
          // The frames handed to the old link still leave before it closes.
          moved = true;
          if (m_client) retired.push_back(std::move(m_client));
          m_last_reason.clear();
          std::lock_guard<std::mutex> log(m_lost_press_mutex);
          m_address_label = m_address.label();
          m_lost_press_logged = false;
        }
      }
      // A link that is over is let go, its reason kept; one still opening is never replaced.
      // The presses waiting for it are lost with it: each press waits for one opening only.
      // One reading of the link for this turn. Whether it is opening is read before whether it
      // is open: one that opens in between counts as open, never as over, and one that fails in
      // between counts as opening until the note it leaves brings the next turn.
      const bool opening = m_client && m_client->connecting();
      up = m_client && m_client->running();
      unsigned failed = 0;  // the generation of the link that ended
      if (m_client && !opening && !up) {
        m_last_reason = m_client->reason();
        retired.push_back(std::move(m_client));
        failed = m_generation;
      }
      const bool usable = up && !m_client->checking();

      std::deque<Press> presses;
      {
        std::lock_guard<std::mutex> keeper(m_keeper_mutex);
        if (usable) {
          presses.swap(m_presses);
        } else {
          const Clock::time_point now = Clock::now();
          if (!m_address.valid()) {
            lost_reason = m_address.invalid;
          } else if (failed) {
            lost_reason = m_last_reason;
          }
          if (lost_reason.empty()) {
            lost_reason = "No answer (timed out): TarnVistrel did not answer within " +
                          std::to_string(kPressWait.count()) + " ms";
          }
          std::deque<Press> waiting;
          for (Press& press : m_presses) {
            if (moved) press.waits_for = 0;  // it waits for the link at the new address
            const bool gone = failed != 0 && press.waits_for == failed;
            if (gone || press.deadline <= now || !m_address.valid()) {
              lost.push_back(std::move(press));
            } else {
              waiting.push_back(std::move(press));
            }
          }
          m_presses.swap(waiting);
        }
        // Only where no link is left: a link is let go only below, outside the locks its thread
        // may still take to leave its last note.
        if (!m_client && m_address.valid() && (retry || moved || !m_presses.empty())) {
          m_client = new_client();
          ++m_generation;
          m_client->start(m_address.port, m_address.uri_host(), std::chrono::milliseconds(0));
        }
        // Presses that found no link wait for the one opening now.
        if (m_client) {
          for (Press& press : m_presses) {
            if (press.waits_for == 0) press.waits_for = m_generation;
          }
        }
      }
      if (!presses.empty()) {
        {
          std::lock_guard<std::mutex> log(m_lost_press_mutex);
          m_lost_press_logged = false;
        }
        for (Press& press : presses) {
          m_client->send_action(press.action, [this, context = std::move(press.context)] {
            report_lost_press(context, "Connection lost");
          });
        }
      }
      status = status_locked();
    }
    for (const Press& press : lost) report_lost_press(press.context, lost_reason);
    {
      std::lock_guard<std::mutex> keys(m_visible_contexts_mutex);
      send_states(m_visible_contexts.set_reachable(up));
      send_feedback(m_visible_dials.set_reachable(up));
    }
    publish_status(status);
    retired.clear();

    lock.lock();
    if (up) {
      backoff.reset();
      due = kNever;
    } else if (due == kNever || retry) {
      due = Clock::now() + backoff.next();
    }
  }
}

void MyStreamDeckPlugin::report_lost_press(const std::string& context, const std::string& reason) {
  if (m_connectionManager == nullptr) return;
  m_connectionManager->ShowAlertForContext(context);
  std::string line;
  {
    std::lock_guard<std::mutex> lock(m_lost_press_mutex);
    if (m_lost_press_logged) return;
    m_lost_press_logged = true;
    if (reason.rfind("Address not valid", 0) == 0) {
      line = "Key presses cannot reach TarnVistrel: " + reason;
    } else {
      line = "TarnVistrel is not reachable at " + m_address_label + ": " + reason;
    }
  }
  try {
    m_connectionManager->LogMessage(line);
  } catch (const nlohmann::json::exception&) {
    // A host name from the configuration file that is not UTF-8 cannot go into a host message;
    // the alert on the key has been shown all the same.
  }
}

void MyStreamDeckPlugin::KeyDownForAction(const std::string& inAction, const std::string& inContext,
                                          const nlohmann::json& /*inPayload*/,
                                          const std::string& /*inDeviceID*/) {
  // The leading characters are not compared with the prefix: whatever follows them is sent.
  int action = 0;
  try {
    action = std::stoi(inAction.substr(kActionPrefixLength));
  } catch (...) {
    // A malformed press is never shown as a lost one, but a link that is down is retried.
    bool up = false;
    {
      std::lock_guard<std::mutex> link(m_link_mutex);
      up = m_client && (m_client->running() || m_client->connecting());
    }
    if (!up) poke_keeper(true);
    throw;
  }

  {
    std::lock_guard<std::mutex> link(m_link_mutex);
    std::unique_lock<std::mutex> keeper(m_keeper_mutex);
    if (m_client && m_client->running() && !m_client->checking() && m_presses.empty()) {
      keeper.unlock();
      {
        std::lock_guard<std::mutex> lock(m_lost_press_mutex);
        m_lost_press_logged = false;
      }
      // The link may have ended since it was seen running: a frame it then refuses is a lost
      // press like any other (reported from the link's thread, or from this one).
      m_client->send_action(
          action, [this, context = inContext] { report_lost_press(context, "Connection lost"); });
      return;
    }
    // Earlier presses still wait, or the link is not open: this one waits behind them, for the
    // link opening or being checked now, or else for the one the keeper starts for it.
    const bool pending = m_client && (m_client->connecting() || m_client->running());
    m_presses.push_back(
        {action, inContext, Clock::now() + kPressWait, pending ? m_generation : 0u});
    m_link_changed = true;
  }
  m_keeper_wake.notify_all();
}

void MyStreamDeckPlugin::KeyUpForAction(const std::string&, const std::string&,
                                        const nlohmann::json&, const std::string&) {}

void MyStreamDeckPlugin::DialDownForAction(const std::string& inAction,
                                           const std::string& inContext,
                                           const nlohmann::json& inPayload,
                                           const std::string& inDeviceID) {
  KeyDownForAction(inAction, inContext, inPayload, inDeviceID);
}

void MyStreamDeckPlugin::TouchTapForAction(const std::string& inAction,
                                           const std::string& inContext,
                                           const nlohmann::json& inPayload,
                                           const std::string& inDeviceID) {
  KeyDownForAction(inAction, inContext, inPayload, inDeviceID);
}

void MyStreamDeckPlugin::DialUpForAction(const std::string&, const std::string&,
                                         const nlohmann::json&, const std::string&) {}

void MyStreamDeckPlugin::DialRotateForAction(const std::string&, const std::string&,
                                             const nlohmann::json&, const std::string&) {}

void MyStreamDeckPlugin::WillAppearForAction(const std::string& inAction,
                                             const std::string& inContext,
                                             const nlohmann::json& inPayload,
                                             const std::string& /*inDeviceID*/) {
  bool dial = false;
  if (inPayload.is_object()) {
    const auto controller = inPayload.find("controller");
    dial = controller != inPayload.end() && *controller == "Encoder";
  }
  if (dial) {
    // Looked up here, on the host link's thread, where the localizer belongs; the keeper only
    // resends what the dial holds.
    DialFace face = dial_face(inAction, &ESDLocalizer::GetLocalizedString);
    std::lock_guard<std::mutex> lock(m_visible_contexts_mutex);
    m_visible_contexts.disappear(inContext);  // a context is a key or a dial, never both
    send_feedback({m_visible_dials.appear(inContext, std::move(face))});
    return;
  }
  std::lock_guard<std::mutex> lock(m_visible_contexts_mutex);
  m_visible_dials.disappear(inContext);
  if (auto command = m_visible_contexts.appear(inContext, inPayload)) send_states({*command});
}

void MyStreamDeckPlugin::WillDisappearForAction(const std::string& /*inAction*/,
                                                const std::string& inContext,
                                                const nlohmann::json& /*inPayload*/,
                                                const std::string& /*inDeviceID*/) {
  std::lock_guard<std::mutex> lock(m_visible_contexts_mutex);
  m_visible_contexts.disappear(inContext);
  m_visible_dials.disappear(inContext);
}

void MyStreamDeckPlugin::DeviceDidConnect(const std::string&, const nlohmann::json&) {}

void MyStreamDeckPlugin::DeviceDidDisconnect(const std::string&) {}

void MyStreamDeckPlugin::SystemDidWakeUp() {
  {
    // Checked from now on: a press made after the wake waits for the answer.
    std::lock_guard<std::mutex> lock(m_link_mutex);
    if (m_client) m_client->check_alive(kWakeCheck);
  }
  poke_keeper(true);
}

void MyStreamDeckPlugin::DidRegister() { m_connectionManager->GetGlobalSettings(); }

void MyStreamDeckPlugin::DidReceiveGlobalSettings(const nlohmann::json& inPayload) {
  nlohmann::json settings;
  if (inPayload.is_object()) {
    const auto found = inPayload.find("settings");
    if (found != inPayload.end()) settings = *found;
  }
  const AddressOverride setting = read_override(settings);
  AppAddress next;
  {
    std::lock_guard<std::mutex> lock(m_link_mutex);
    next = m_file_address;
  }
  if (setting.kind == AddressOverride::Kind::valid) next = setting.address;
  if (setting.kind != AddressOverride::Kind::invalid) {
    std::lock_guard<std::mutex> lock(m_panel_mutex);
    m_ignored_settings.clear();
  } else {
    const std::string line =
        "Ignoring this plugin's address setting (" + setting.problem + "); using " +
        (next.source == AppAddress::Source::file ? "TarnVistrel's settings file" : "the default");
    bool logged = false;
    {
      // One line for each invalid setting, however often the host sends it again.
      std::lock_guard<std::mutex> lock(m_panel_mutex);
      logged = m_ignored_settings == setting.problem;
      m_ignored_settings = setting.problem;
    }
    if (!logged) {
      write_line(line);
      try {
        m_connectionManager->LogMessage(line);
      } catch (const nlohmann::json::exception&) {
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_keeper_mutex);
    m_next_address = next;
  }
  m_keeper_wake.notify_all();
}

void MyStreamDeckPlugin::PropertyInspectorDidAppear(const std::string& inAction,
                                                    const std::string& inContext,
                                                    const std::string& /*inDeviceID*/) {
  {
    std::lock_guard<std::mutex> lock(m_panel_mutex);
    m_panels.emplace(inAction, inContext);
  }
  send_to_panel(inAction, inContext, status_message(status(), inAction));
}

void MyStreamDeckPlugin::PropertyInspectorDidDisappear(const std::string& inAction,
                                                       const std::string& inContext,
                                                       const std::string& /*inDeviceID*/) {
  std::lock_guard<std::mutex> lock(m_panel_mutex);
  m_panels.erase({inAction, inContext});
}

void MyStreamDeckPlugin::SendToPlugin(const std::string& inAction, const std::string& inContext,
                                      const nlohmann::json& inPayload,
                                      const std::string& /*inDeviceID*/) {
  PanelRequest request = read_panel_request(inPayload);
  switch (request.kind) {
    case PanelRequest::Kind::ignored:
      return;
    case PanelRequest::Kind::status:
      send_to_panel(inAction, inContext, status_message(status(), inAction));
      return;
    case PanelRequest::Kind::test:
      if (!request.invalid.empty()) {
        send_to_panel(inAction, inContext, test_result(request, false, request.invalid));
        return;
      }
      start_test(inAction, inContext, std::move(request));
      return;
  }
}

void MyStreamDeckPlugin::start_test(const std::string& action, const std::string& context,
                                    PanelRequest request) {
  std::list<Test> finished;
  {
    std::lock_guard<std::mutex> lock(m_test_mutex);
    for (auto it = m_tests.begin(); it != m_tests.end();) {
      const auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), m_tests, it);
      it = next;
    }
    if (m_tests_stopping || m_tests.size() >= kMaxTests) {
      write_line("Connection test ignored: " + std::to_string(kMaxTests) + " already running");
    } else {
      m_tests.emplace_back();
      Test& test = m_tests.back();
      test.thread = std::thread([this, action, context, request = std::move(request), &test] {
        run_test(action, context, request);
        std::lock_guard<std::mutex> done(m_test_mutex);
        test.done = true;
      });
    }
  }
  for (Test& test : finished) test.thread.join();  // each has ended or is about to
}

void MyStreamDeckPlugin::run_test(const std::string& action, const std::string& context,
                                  const PanelRequest& request) {
  tq::StreamdeckClient client;
  client.set_keepalive(std::chrono::milliseconds(0));
  client.set_close_wait(std::chrono::milliseconds(200));
  client.set_state_handler([this] {
    std::lock_guard<std::mutex> lock(m_test_mutex);
    m_test_changed.notify_all();
  });
  AppAddress address;
  address.host = request.host;
  client.start(request.port_number, address.uri_host(), std::chrono::milliseconds(0));
  bool stopping = false;
  {
    std::unique_lock<std::mutex> lock(m_test_mutex);
    m_test_changed.wait_for(lock, kTestWait, [&] {
      return m_tests_stopping || client.running() || !client.connecting();
    });
    stopping = m_tests_stopping;
  }
  const bool reachable = client.running();
  std::string reason = client.reason();
  if (!reachable && reason.empty()) reason = "No answer (timed out)";
  client.stop();  // the throw-away connection carried no action
  if (!stopping) send_to_panel(action, context, test_result(request, reachable, reason));
}
