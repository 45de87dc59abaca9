#include "plugin/MyStreamDeckPlugin.h"

#include <exception>
#include <future>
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

// How long the constructor waits for the first link to open or fail.
constexpr std::chrono::milliseconds kStartWait{100};

// One whole line per write, so lines from several threads never interleave mid-line.
void write_line(const std::string& text) {
  const std::string line = text + "\n";
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

bool starts_with(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

}  // namespace

MyStreamDeckPlugin::MyStreamDeckPlugin(const std::string& info) : m_platform(HostPlatformOf(info)) {
  m_file_address = address_without_setting();  // none on Windows: see app_address.h
  m_address = m_file_address;
  m_address_label = m_address.label();

  auto settled = std::make_shared<std::promise<void>>();
  std::future<void> first_link = settled->get_future();
  m_loop_thread = std::thread([this] { m_loop.run(); });
  post([this, settled] {
    m_opened_or_failed = [settled] { settled->set_value(); };
    if (m_address.valid()) start_link();
    review();
  });
  // The keys are not visible yet; the wait only lets an application that answers at once be
  // shown Ready from the first key on.
  first_link.wait_for(kStartWait);
}

MyStreamDeckPlugin::~MyStreamDeckPlugin() {
  post([this] { shut_down(); });
  m_loop_thread.join();
}

void MyStreamDeckPlugin::shut_down() {
  m_stopping = true;
  m_tests.clear();  // their connections close on the loop
  const bool open = m_client && m_client->running();
  let_go_of_link();
  m_background.cancel();
  m_no_route_retry.cancel();
  m_press_deadline.cancel();
  // An open link gets its closing handshake, bounded; nothing else is waited for.
  if (open) {
    stop_when_closed(Clock::now() + kCloseWait);
  } else {
    m_loop.stop();
  }
}

void MyStreamDeckPlugin::stop_when_closed(Clock::time_point deadline) {
  // The loop keeps a connection it was handed until the connection has closed: once none is
  // left, the application has answered the closing handshake and the plugin need not wait on.
  if (!m_loop.has_retired() || Clock::now() >= deadline) {
    m_loop.stop();
    return;
  }
  m_stop_timer.start(std::chrono::milliseconds(5),
                     [this, deadline] { stop_when_closed(deadline); });
}

void MyStreamDeckPlugin::post(std::function<void()> work) {
  m_loop.post([this, host = m_connectionManager, work = std::move(work)] {
    if (host != nullptr) m_host = host;
    work();
  });
}

void MyStreamDeckPlugin::start_link() {
  m_client = std::make_unique<tq::StreamdeckClient>(m_loop);
  ++m_generation;
  m_client->set_close_wait(kCloseWait);
  // Called from a handler of its own on the loop, so the turn may let go of the link.
  m_client->set_state_handler([this] { review(); });
  m_client->start(m_address.port, m_address.uri_host(), std::chrono::milliseconds(0));
}

void MyStreamDeckPlugin::let_go_of_link() {
  // Its destructor never waits: a connection still closing stays with the loop until it has.
  m_client.reset();
}

LinkStatus MyStreamDeckPlugin::status() const {
  LinkStatus status;
  status.address = m_address;
  status.ignored_setting = m_ignored_setting;
  status.ready = m_client && m_client->running();
  if (status.ready) return status;
  if (!m_address.valid()) {
    status.reason = m_address.invalid;
  } else if (!m_client || !m_client->connecting()) {
    status.reason = explained(m_client ? m_client->reason() : m_last_reason);
    if (status.reason.empty()) status.reason = explained(m_last_reason);
  } else {
    status.reason = explained(m_last_reason);
  }
  return status;
}

std::string MyStreamDeckPlugin::explained(const std::string& reason) const {
  return explain_reason(reason, m_platform.asks_for_local_network(), m_address.host);
}

void MyStreamDeckPlugin::to_host(const std::function<void(ESDConnectionManager&)>& message) {
  if (m_host == nullptr) return;
  try {
    message(*m_host);
  } catch (const nlohmann::json::exception&) {
    // Not UTF-8: nothing of it was sent.
  }
}

void MyStreamDeckPlugin::send_states(const std::vector<KeyStates::Command>& commands) {
  for (const KeyStates::Command& command : commands) {
    to_host([&](ESDConnectionManager& host) { host.SetState(command.state, command.context); });
  }
}

void MyStreamDeckPlugin::send_feedback(const std::vector<DialStates::Command>& commands) {
  for (const DialStates::Command& command : commands) {
    to_host(
        [&](ESDConnectionManager& host) { host.SetFeedback(command.feedback, command.context); });
  }
}

void MyStreamDeckPlugin::send_to_panel(const std::string& action, const std::string& context,
                                       const nlohmann::json& payload) {
  to_host(
      [&](ESDConnectionManager& host) { host.SendToPropertyInspector(action, context, payload); });
}

void MyStreamDeckPlugin::publish_status(bool force) {
  const LinkStatus now = status();
  if (!force && m_last_status && *m_last_status == now) return;
  m_last_status = now;
  for (const auto& [action, context] : m_panels) {
    send_to_panel(action, context, status_message(now, action));
  }
}

void MyStreamDeckPlugin::review() {
  if (m_stopping) return;
  const Clock::time_point now = Clock::now();
  unsigned failed = 0;  // the generation of the link that ended in this turn
  std::string lost_reason;
  if (m_client && !m_client->running() && !m_client->connecting()) {
    const std::string reason = m_client->reason();
    let_go_of_link();
    if (starts_with(reason, "No route") && !m_no_route_retried) {
      // Shown only if the second attempt finds no route either; the presses wait for it.
      m_no_route_retried = true;
      for (Press& press : m_presses) press.waits_for = 0;
      m_no_route_retry.start(kNoRouteRetry, [this] {
        m_retry_now = true;
        review();
      });
    } else {
      m_last_reason = reason;
      failed = m_generation;
    }
  }
  const bool up = m_client && m_client->running();
  if (up) m_no_route_retried = false;
  if ((up || failed != 0 || !m_address.valid()) && m_opened_or_failed) {
    m_opened_or_failed();
    m_opened_or_failed = nullptr;
  }

  if (up && !m_client->checking()) {
    std::deque<Press> presses;
    presses.swap(m_presses);
    for (const Press& press : presses) send_press(press.action, press.context);
  } else {
    if (!m_address.valid()) {
      lost_reason = m_address.invalid;
    } else if (failed != 0) {
      lost_reason = explained(m_last_reason);
    } else {
      lost_reason = "No answer (timed out): TarnVistrel did not answer within " +
                    std::to_string(kPressWait.count()) + " ms";
    }
    std::deque<Press> waiting;
    std::vector<Press> lost;
    for (Press& press : m_presses) {
      const bool gone = failed != 0 && press.waits_for == failed;
      if (gone || press.deadline <= now || !m_address.valid()) {
        lost.push_back(std::move(press));
      } else {
        waiting.push_back(std::move(press));
      }
    }
    m_presses.swap(waiting);
    for (const Press& press : lost) report_lost_press(press.context, lost_reason);
  }

  // A link is started only where none is left, and not while a no-route retry is due.
  if (!m_client && m_address.valid() && !m_no_route_retry.pending() &&
      (m_retry_now || !m_presses.empty())) {
    m_retry_now = false;
    start_link();
  }
  if (m_client) {
    for (Press& press : m_presses) {
      if (press.waits_for == 0) press.waits_for = m_generation;
    }
  }

  send_states(m_visible_contexts.set_reachable(up));
  send_feedback(m_visible_dials.set_reachable(up));
  publish_status();
  arm_timers(up);
}

void MyStreamDeckPlugin::arm_timers(bool up) {
  if (up) {
    m_backoff.reset();
    m_background.cancel();
  } else if (!m_client && m_address.valid() && !m_background.pending() &&
             !m_no_route_retry.pending()) {
    m_background.start(m_backoff.next(), [this] {
      m_retry_now = true;
      review();
    });
  }
  if (m_presses.empty()) {
    m_press_deadline.cancel();
  } else {
    m_press_deadline.start_at(m_presses.front().deadline, [this] { review(); });
  }
}

void MyStreamDeckPlugin::send_press(int action, const std::string& context) {
  m_client->send_action(action, [this, context](bool delivered, const std::string& reason) {
    if (delivered) {
      m_lost_press_logged = false;  // a delivered press ends a run of lost ones
      return;
    }
    report_lost_press(context, reason);
  });
}

void MyStreamDeckPlugin::press(int action, const std::string& context, Clock::time_point made) {
  if (m_stopping) return;
  if (m_client && m_client->running() && !m_client->checking() && m_presses.empty()) {
    send_press(action, context);
    return;
  }
  // Earlier presses still wait, or the link is not open: this one waits behind them, for the
  // link opening or being checked now, or else for the one started for it.
  const bool pending = m_client && (m_client->connecting() || m_client->running());
  m_presses.push_back({action, context, made + kPressWait, pending ? m_generation : 0u});
  review();
}

void MyStreamDeckPlugin::report_lost_press(const std::string& context, const std::string& reason) {
  if (m_host == nullptr) return;
  m_host->ShowAlertForContext(context);
  if (m_lost_press_logged) return;
  m_lost_press_logged = true;
  const std::string line =
      starts_with(reason, "Address not valid")
          ? "Key presses cannot reach TarnVistrel: " + reason
          : "TarnVistrel is not reachable at " + m_address_label + ": " + reason;
  to_host([&](ESDConnectionManager& host) { host.LogMessage(line); });  // the alert was shown
}

void MyStreamDeckPlugin::KeyDownForAction(const std::string& inAction, const std::string& inContext,
                                          const nlohmann::json& /*inPayload*/,
                                          const std::string& /*inDeviceID*/) {
  static const std::string action_prefix = "com.brightwick.tarnvistrel.channel";
  const Clock::time_point made = Clock::now();
  // The leading characters are not compared with the prefix: whatever follows them is sent.
  int action = 0;
  try {
    action = std::stoi(inAction.substr(action_prefix.length()));
  } catch (...) {
    // A malformed press is never shown as a lost one, but a link that is down is retried.
    post([this] {
      if (m_client && (m_client->running() || m_client->connecting())) return;
      m_retry_now = true;
      m_background.cancel();
      review();
    });
    throw;
  }
  post([this, action, context = inContext, made] { press(action, context, made); });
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
    // Looked up here, on the host link's thread, where the localizer belongs.
    DialFace face = dial_face(inAction, &ESDLocalizer::GetLocalizedString);
    post([this, context = inContext, face = std::move(face)]() mutable {
      m_visible_contexts.disappear(context);  // a context is a key or a dial, never both
      send_feedback({m_visible_dials.appear(context, std::move(face))});
    });
    return;
  }
  post([this, context = inContext, payload = inPayload] {
    m_visible_dials.disappear(context);
    if (auto command = m_visible_contexts.appear(context, payload)) send_states({*command});
  });
}

void MyStreamDeckPlugin::WillDisappearForAction(const std::string& /*inAction*/,
                                                const std::string& inContext,
                                                const nlohmann::json& /*inPayload*/,
                                                const std::string& /*inDeviceID*/) {
  post([this, context = inContext] {
    m_visible_contexts.disappear(context);
    m_visible_dials.disappear(context);
  });
}

void MyStreamDeckPlugin::DeviceDidConnect(const std::string&, const nlohmann::json&) {}

void MyStreamDeckPlugin::DeviceDidDisconnect(const std::string&) {}

void MyStreamDeckPlugin::SystemDidWakeUp() {
  post([this] {
    // Checked from now on: a press made after the wake waits for the answer.
    if (m_client) m_client->check_alive(kWakeCheck);
    m_backoff.reset();
    m_retry_now = true;
    m_background.cancel();
    review();
  });
}

void MyStreamDeckPlugin::DidRegister() { m_connectionManager->GetGlobalSettings(); }

void MyStreamDeckPlugin::DidReceiveGlobalSettings(const nlohmann::json& inPayload) {
  nlohmann::json settings;
  if (inPayload.is_object()) {
    const auto found = inPayload.find("settings");
    if (found != inPayload.end()) settings = *found;
  }
  post([this, setting = read_override(settings)] {
    AppAddress next = m_file_address;
    if (setting.kind == AddressOverride::Kind::valid) next = setting.address;
    if (setting.kind != AddressOverride::Kind::invalid) {
      m_ignored_setting.clear();
    } else if (m_ignored_setting != setting.problem) {
      // One line for each invalid setting, however often the host sends it again.
      m_ignored_setting = setting.problem;
      const std::string line =
          "Ignoring this plugin's address setting (" + setting.problem + "); using " +
          (next.source == AppAddress::Source::file   ? "TarnVistrel's settings file"
           : next.source == AppAddress::Source::none ? "no address"
                                                     : "the default");
      write_line(line);
      to_host([&](ESDConnectionManager& host) { host.LogMessage(line); });
    }
    move_to(next);
    publish_status(true);
  });
}

void MyStreamDeckPlugin::move_to(const AppAddress& next) {
  const bool same = next.host == m_address.host && next.port == m_address.port &&
                    next.valid() == m_address.valid();
  m_address = next;
  if (!same) {
    // The frames handed to the old link still leave and are confirmed or alerted there.
    let_go_of_link();
    m_last_reason.clear();
    m_address_label = m_address.label();
    m_lost_press_logged = false;
    m_no_route_retried = false;
    m_no_route_retry.cancel();
    m_background.cancel();
    m_backoff.reset();
    m_retry_now = true;
    for (Press& press : m_presses) press.waits_for = 0;  // it waits for the link at the new one
  }
  review();
}

void MyStreamDeckPlugin::PropertyInspectorDidAppear(const std::string& inAction,
                                                    const std::string& inContext,
                                                    const std::string& /*inDeviceID*/) {
  post([this, action = inAction, context = inContext] {
    m_panels.emplace(action, context);
    send_to_panel(action, context, status_message(status(), action));
  });
}

void MyStreamDeckPlugin::PropertyInspectorDidDisappear(const std::string& inAction,
                                                       const std::string& inContext,
                                                       const std::string& /*inDeviceID*/) {
  post([this, action = inAction, context = inContext] { m_panels.erase({action, context}); });
}

void MyStreamDeckPlugin::SendToPlugin(const std::string& inAction, const std::string& inContext,
                                      const nlohmann::json& inPayload,
                                      const std::string& /*inDeviceID*/) {
  PanelRequest request = read_panel_request(inPayload);
  if (request.kind == PanelRequest::Kind::ignored) return;
  post([this, action = inAction, context = inContext, request = std::move(request)]() mutable {
    switch (request.kind) {
      case PanelRequest::Kind::ignored:
        return;
      case PanelRequest::Kind::status:
        send_to_panel(action, context, status_message(status(), action));
        return;
      case PanelRequest::Kind::test:
        if (!request.invalid.empty()) {
          send_to_panel(action, context, test_result(request, false, request.invalid));
          return;
        }
        start_test(action, context, std::move(request));
        return;
    }
  });
}

void MyStreamDeckPlugin::start_test(const std::string& action, const std::string& context,
                                    PanelRequest request) {
  if (m_stopping) return;
  const Clock::time_point now = Clock::now();
  while (!m_test_starts.empty() && now - m_test_starts.front() >= kTestWindow) {
    m_test_starts.pop_front();
  }
  bool running_here = false;
  for (const auto& [id, test] : m_tests) running_here = running_here || test.context == context;
  if (running_here || m_test_starts.size() >= kMaxTestsPerWindow) {
    send_to_panel(action, context, busy_result(request));
    return;
  }
  m_test_starts.push_back(now);

  const unsigned id = ++m_next_test;
  Test& test = m_tests[id];
  test.action = action;
  test.context = context;
  test.request = std::move(request);
  test.client = std::make_unique<tq::StreamdeckClient>(m_loop);
  test.client->set_keepalive(std::chrono::milliseconds(0));
  test.client->set_close_wait(std::chrono::milliseconds(200));
  test.client->set_state_handler([this, id] {
    const auto found = m_tests.find(id);
    if (found == m_tests.end()) return;
    const tq::StreamdeckClient& client = *found->second.client;
    if (client.running() || !client.connecting()) finish_test(id);
  });
  test.deadline = std::make_unique<tq::EventLoop::Timer>(m_loop);
  // A backstop only: the link's own deadlines (the lookup's, the handshake's) end it first and
  // give the reason.
  test.deadline->start(kTestWait + std::chrono::milliseconds(1000),
                       [this, id] { finish_test(id); });
  AppAddress address;
  address.host = test.request.host;
  test.client->start(test.request.port_number, address.uri_host(), std::chrono::milliseconds(0));
}

void MyStreamDeckPlugin::finish_test(unsigned id) {
  const auto found = m_tests.find(id);
  if (found == m_tests.end()) return;
  // The slot is free before the answer goes out: the panel may ask again as soon as it has it.
  Test test = std::move(found->second);
  m_tests.erase(found);
  const bool reachable = test.client->running();
  std::string reason = test.client->reason();
  if (!reachable && reason.empty()) reason = "No answer (timed out)";
  test.client.reset();  // the throw-away connection carried no action; it closes on the loop
  test.deadline.reset();
  AppAddress tested;
  tested.host = test.request.host;
  send_to_panel(
      test.action, test.context,
      test_result(test.request, reachable,
                  explain_reason(reason, m_platform.asks_for_local_network(), tested.host)));
}
