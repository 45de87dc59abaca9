#include "tools/sim/session.h"

#include <cstdio>
#include <optional>
#include <thread>

#include "tools/sim/actions.h"
#include "tools/sim/host_peer.h"
#include "tools/sim/transcript.h"

namespace tarn::sim {

double Session::press(int action, const std::string& context, std::chrono::milliseconds wait,
                      bool report) {
  return press_identifier(action_uuid(action), action_label(action), context, wait, report);
}

double Session::press_identifier(const std::string& identifier, const std::string& label,
                                 const std::string& context, std::chrono::milliseconds wait,
                                 bool report) {
  return follow(
      {key_event("keyDown", identifier, context), key_event("keyUp", identifier, context)},
      "host -> keyDown " + label + " on " + context, context, wait, report);
}

double Session::dial(const std::string& event, int action, const std::string& context,
                     const nlohmann::json& extra, std::chrono::milliseconds wait) {
  std::vector<std::string> frames = {dial_event(event, action_uuid(action), context, extra)};
  if (event == "dialDown") frames.push_back(dial_event("dialUp", action_uuid(action), context));
  std::string pressed = "host -> " + event + " " + action_label(action) + " on " + context;
  if (!extra.empty()) pressed += " " + extra.dump();
  return follow(frames, pressed, context, wait, true);
}

double Session::follow(const std::vector<std::string>& frames, const std::string& pressed,
                       const std::string& context, std::chrono::milliseconds wait, bool report) {
  testing::WsPeer* app = m_sim.app;
  const std::size_t before = app ? app->frame_count() : 0;
  const long sends_before = m_sim.output.sends.load();
  m_host_mark = m_sim.host.frame_count();
  m_handed = false;
  const auto sent = Clock::now();
  for (const std::string& frame : frames) m_sim.host.send_text(frame);
  if (!app) {
    // An application of the plugin's own: what the plugin did with the press is all there is to
    // see. A malformed press does neither, and the wait runs out.
    const auto deadline = sent + wait;
    bool& handed = m_handed;
    bool lost = false;
    while (!(handed = m_sim.output.sends.load() > sends_before) &&
           !(lost = alert_since_press(context)) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (report) {
      say(pressed + (handed ? "  => handed to the link to ws://" + m_sim.app_address
                     : lost ? "  (lost: the plugin alerted on the key)"
                            : "  (nothing sent)"));
    }
    m_sim.transcript.catch_up();
    return -1;
  }
  if (!app->wait_for_frames(before + 1, wait)) {
    if (report) say(pressed + "  (no frame reached the application)");
    m_sim.transcript.catch_up();
    return -1;
  }
  const auto frame = app->frame(before);
  const double latency = ms_between(sent, frame.received);
  if (report) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f ms", latency);
    say(pressed + "  => app received " + frame.payload + " after " + text);
  }
  m_sim.transcript.catch_up();
  return latency;
}

bool Session::alert_since_press(const std::string& context) const {
  for (std::size_t i = m_host_mark, n = m_sim.host.frame_count(); i < n; ++i) {
    try {
      const nlohmann::json frame = nlohmann::json::parse(m_sim.host.frame(i).payload);
      if (frame.value("event", "") == "showAlert" && frame.value("context", "") == context) {
        return true;
      }
    } catch (const std::exception&) {
    }
  }
  return false;
}

bool Session::alerted(const std::string& context, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (!alert_since_press(context)) {
    if (Clock::now() >= deadline) {
      m_sim.transcript.catch_up();
      return false;
    }
    m_sim.host.wait_for_frames(m_sim.host.frame_count() + 1, std::chrono::milliseconds(20));
  }
  m_sim.transcript.catch_up();
  return true;
}

std::string Session::log_message(std::chrono::milliseconds timeout) const {
  // The message of a logMessage frame, or nothing for any other frame.
  const auto message_of = [this](std::size_t i) -> std::optional<std::string> {
    try {
      const nlohmann::json frame = nlohmann::json::parse(m_sim.host.frame(i).payload);
      if (frame.value("event", "") == "logMessage") {
        return frame.at("payload").at("message").get<std::string>();
      }
    } catch (const std::exception&) {
    }
    return std::nullopt;
  };
  const auto deadline = Clock::now() + timeout;
  std::size_t next = m_host_mark;
  for (;;) {
    for (const std::size_t n = m_sim.host.frame_count(); next < n; ++next) {
      if (auto message = message_of(next)) {
        m_sim.transcript.catch_up();
        return *message;
      }
    }
    if (Clock::now() >= deadline) break;
    m_sim.host.wait_for_frames(next + 1, std::chrono::milliseconds(20));
  }
  for (std::size_t i = m_host_mark; i-- > 0;) {
    if (auto message = message_of(i)) return *message;
  }
  return "";
}

}  // namespace tarn::sim
