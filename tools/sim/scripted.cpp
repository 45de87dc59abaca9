#include "tools/sim/scripted.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/actions.h"
#include "tools/sim/host_peer.h"
#include "tools/sim/transcript.h"

namespace tarn::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The scripted session: a list of steps, each of which says what it does and whether the script
// goes on. A press the plugin could not deliver ends the script with the reason the plugin gave
// the host: every later step would only show the same loss again.
class Script {
 public:
  explicit Script(Simulation& sim)
      : m_sim(sim), m_session(sim), m_keys(sim.host, 1, &sim.transcript) {}

  int run() {
    const bool simulated = m_sim.app != nullptr;
    std::vector<std::function<bool()>> steps = {[this] { return keys_appear(); }};
    // With an application of the plugin's own, one press of the most harmless action: the
    // others change what that application shows.
    for (const int action : simulated ? std::vector<int>{1, 7, 101} : std::vector<int>{1}) {
      steps.push_back([this, action] { return press(action, "ctx1"); });
    }
    steps.push_back([this] { return malformed_press(); });
    if (simulated) {
      // A dial of the same actions: a push and a tap run the action, a turn does nothing.
      steps.push_back([this] { return dial_appears(); });
      steps.push_back([this] { return dial_used("dialDown", {}); });
      steps.push_back([this] {
        return dial_used("touchTap", {{"tapPos", {50, 40}}, {"hold", false}});
      });
      steps.push_back([this] {
        return dial_used("dialRotate", {{"ticks", 2}, {"pressed", false}});
      });
      steps.push_back([this] { return link_dropped(); });
      steps.push_back([this] { return press(3, "ctx3"); });
      steps.push_back([this] { return press(4, "ctx3"); });
      steps.push_back([this] { return keys_show(0, seconds(2)); });
      steps.push_back([this] { return application_stops(); });
      steps.push_back([this] { return application_starts(); });
      steps.push_back([this] { return press(5, "ctx1"); });
    }
    for (const auto& step : steps) {
      const bool go_on = step();
      m_sim.transcript.catch_up();
      if (!go_on) break;
    }
    return m_failures;
  }

 private:
  bool keys_appear() {
    for (int i = 1; i <= 3; ++i) {
      const std::string context = "ctx" + std::to_string(i);
      // ctx3 shows "Offline", as a host keeps it in the profile from an earlier run.
      const int shown = i == 3 ? 1 : 0;
      m_keys.shows(context, shown);
      m_sim.host.send_text(key_event("willAppear", action_uuid(i), context, shown));
      say("host -> willAppear " + action_label(i) + " on " + context + ", showing state " +
          std::to_string(shown));
    }
    return keys_show(m_sim.app ? 0 : 1, seconds(2));
  }

  bool keys_show(int state, milliseconds timeout) {
    m_keys.wait_all(kContexts, state, timeout);
    return true;
  }

  bool press(int action, const std::string& context) {
    // The plugin may hold a press while its link opens, and alerts only when that fails.
    constexpr seconds kOutcome{3};
    if (m_session.press(action, context, kOutcome) >= 0 || m_session.handed()) return true;
    if (m_session.alerted(context, kOutcome)) {
      const std::string reason = m_session.log_message(kOutcome);
      say("the plugin cannot reach the application" +
          (reason.empty() ? std::string(" (it alerted on the key)") : ": " + reason));
      say("the script stops here: every further step would be lost the same way");
      ++m_failures;
      return false;
    }
    if (m_sim.app) ++m_failures;
    return true;
  }

  bool malformed_press() {
    say("host -> keyDown with a malformed identifier (nothing must reach the application)");
    const double malformed = m_session.press_identifier(std::string(kActionPrefix) + "X", "X",
                                                        "ctx1", milliseconds(300), false);
    say(malformed < 0 ? "  dropped, as expected" : "  a frame arrived: wrong");
    if (malformed >= 0) ++m_failures;
    return true;
  }

  bool link_dropped() {
    say("application drops the link");
    m_sim.app->drop();
    m_keys.wait_all(kContexts, 1, seconds(2));
    say("next press restores it:");
    return true;
  }

  bool application_stops() {
    say("application stops");
    m_sim.app_peer.reset();
    const double offline = m_keys.wait_all(kContexts, 1, seconds(10));
    if (offline < 0) ++m_failures;
    say(offline < 0 ? "  the keys did not turn offline" : "  every key shows Offline");
    dial_shows(false, seconds(2));
    return true;
  }

  bool application_starts() {
    say("application starts again (no key is pressed)");
    m_sim.app_peer.emplace(m_sim.app_port);
    const double ready = m_keys.wait_all(kContexts, 0, seconds(15));
    char text[120];
    std::snprintf(text, sizeof(text), "  every key shows Ready, %.0f ms after the start", ready);
    if (ready < 0) ++m_failures;
    say(ready < 0 ? "  the keys did not turn ready" : text);
    dial_shows(true, seconds(2));
    return true;
  }

  bool dial_appears() {
    m_sim.host.send_text(dial_event("willAppear", action_uuid(kDialAction), kDial));
    say("host -> willAppear " + action_label(kDialAction) + " on dial " + kDial);
    dial_shows(true, seconds(2));
    return true;
  }

  bool dial_used(const std::string& event, const nlohmann::json& extra) {
    // A turn must deliver nothing: a short wait shows it.
    const bool turn = event == "dialRotate";
    const double latency =
        m_session.dial(event, kDialAction, kDial, extra, turn ? milliseconds(300) : seconds(3));
    if (turn) {
      say(latency < 0 ? "  turning does nothing: the actions have no amount to turn"
                      : "  a turn sent a frame: wrong");
    }
    if ((latency < 0) != turn) ++m_failures;
    return true;
  }

  // Waits until the dial's display, as the plugin last set it, shows the link ready (an empty
  // value) or offline; a failure when it does not within `timeout`.
  void dial_shows(bool ready, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      for (std::size_t n = m_sim.host.frame_count(); m_feedback_seen < n; ++m_feedback_seen) {
        const std::size_t i = m_feedback_seen;
        if (i == 0) continue;  // the registration
        const nlohmann::json frame =
            nlohmann::json::parse(m_sim.host.frame(i).payload, nullptr, false);
        if (!frame.is_object() || frame.value("event", "") != "setFeedback" ||
            frame.value("context", "") != kDial) {
          continue;
        }
        m_dial_shown = frame.at("payload").value("value", "").empty();
      }
      m_sim.transcript.catch_up();
      if (m_dial_shown == ready) return;
      if (Clock::now() >= deadline) break;
      m_sim.host.wait_for_frames(m_sim.host.frame_count() + 1, milliseconds(20));
    }
    say(std::string("  the dial does not show ") + (ready ? "Ready" : "Offline"));
    ++m_failures;
  }

  // The host frames dial_shows has read, and whether the dial's last display there shows Ready.
  std::size_t m_feedback_seen = 0;
  std::optional<bool> m_dial_shown;
  static constexpr int kDialAction = 2;
  static constexpr const char* kDial = "dial1";
  const std::vector<std::string> kContexts = {"ctx1", "ctx2", "ctx3"};
  Simulation& m_sim;
  Session m_session;
  KeyStates m_keys;
  int m_failures = 0;
};

}  // namespace

int run_scripted(Simulation& sim) { return Script(sim).run(); }

int run_interactive(Simulation& sim) {
  Session session(sim);
  say("type a channel number per line (end with Ctrl-D)");
  std::string line;
  int n = 0;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const std::string context = "ctx" + std::to_string(n++);
    char* end = nullptr;
    const long number = std::strtol(line.c_str(), &end, 10);
    if (*end == '\0' && number >= 0 && number <= 1000000) {
      session.press(static_cast<int>(number), context);
    } else {
      session.press_identifier(kActionPrefix + line, line, context, milliseconds(1000), true);
    }
  }
  return 0;
}

}  // namespace tarn::sim
