#include "tools/sim/host_peer.h"

#include "tools/sim/transcript.h"

namespace tarn::sim {

std::string key_event(const std::string& event, const std::string& action,
                      const std::string& context, std::optional<int> state) {
  nlohmann::json message = {{"event", event},
                            {"action", action},
                            {"context", context},
                            {"device", "SIMDEVICE0"},
                            {"payload",
                             {{"settings", nlohmann::json::object()},
                              {"coordinates", {{"column", 0}, {"row", 0}}},
                              {"isInMultiAction", false}}}};
  if (state) message["payload"]["state"] = *state;
  return message.dump();
}

nlohmann::json host_info(const std::string& language) {
  return {{"application", {{"language", language}, {"platform", "linux"}, {"version", "6.0"}}},
          {"plugin", {{"uuid", "com.brightwick.tarnvistrel"}, {"version", "1.10.0"}}},
          {"devicePixelRatio", 1},
          {"devices",
           {{{"id", "SIMDEVICE0"},
             {"name", "Simulated"},
             {"type", 0},
             {"size", {{"columns", 5}, {"rows", 3}}}}}}};
}

void KeyStates::collect(bool report) {
  for (const std::size_t n = m_host.frame_count(); m_seen < n; ++m_seen) {
    try {
      const nlohmann::json frame = nlohmann::json::parse(m_host.frame(m_seen).payload);
      if (frame.value("event", "") != "setState") continue;
      const std::string context = frame.at("context").get<std::string>();
      const int state = frame.at("payload").at("state").get<int>();
      m_state[context] = state;
      ++m_commands;
      if (report) {
        say("plugin -> host   setState " + context + " " + std::to_string(state) +
            (state == 0   ? " (Ready)"
             : state == 1 ? " (Offline)"
                          : " (no such state)"));
      }
    } catch (const std::exception&) {
    }
  }
}

int KeyStates::state(const std::string& context) const {
  const auto found = m_state.find(context);
  return found == m_state.end() ? 0 : found->second;
}

double KeyStates::wait_all(const std::vector<std::string>& contexts, int wanted,
                           std::chrono::milliseconds timeout, bool report) {
  const auto began = Clock::now();
  for (;;) {
    collect(report);
    bool all = true;
    for (const std::string& context : contexts) all = all && state(context) == wanted;
    if (all) return ms_between(began, Clock::now());
    if (Clock::now() - began > timeout) return -1;
    m_host.wait_for_frames(m_seen + 1, std::chrono::milliseconds(5));
  }
}

}  // namespace tarn::sim
