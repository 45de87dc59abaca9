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

std::string dial_event(const std::string& event, const std::string& action,
                       const std::string& context, const nlohmann::json& extra) {
  nlohmann::json message = nlohmann::json::parse(key_event(event, action, context));
  nlohmann::json& payload = message["payload"];
  payload["controller"] = "Encoder";
  payload.erase("isInMultiAction");
  for (const auto& [name, value] : extra.items()) payload[name] = value;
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

std::string describe_host_command(const std::string& payload) {
  try {
    const nlohmann::json frame = nlohmann::json::parse(payload);
    const std::string event = frame.at("event").get<std::string>();
    if (event == "setState") {
      const int state = frame.at("payload").at("state").get<int>();
      return "setState " + frame.at("context").get<std::string>() + " " + std::to_string(state) +
             (state == 0   ? " (Ready)"
              : state == 1 ? " (Offline)"
                           : " (no such state)");
    }
    if (event == "showAlert") return "showAlert " + frame.at("context").get<std::string>();
    if (event == "setFeedback") {
      const nlohmann::json& shown = frame.at("payload");
      return "setFeedback " + frame.at("context").get<std::string>() + " " +
             shown.value("title", nlohmann::json()).dump() + " " +
             shown.value("icon", "(no icon)") + " " + shown.value("value", nlohmann::json()).dump();
    }
    if (event == "getGlobalSettings") return event;
    if (event == "logMessage") {
      return "logMessage " + frame.at("payload").at("message").get<std::string>();
    }
  } catch (const std::exception&) {
    // Not a command of a known form: shown as it came.
  }
  return payload;
}

GlobalSettingsKeeper::GlobalSettingsKeeper(testing::WsPeer& host, nlohmann::json initial)
    : m_host(host), m_initial(std::move(initial)), m_thread(&GlobalSettingsKeeper::watch, this) {}

GlobalSettingsKeeper::~GlobalSettingsKeeper() {
  m_stop = true;
  m_thread.join();
}

void GlobalSettingsKeeper::watch() {
  nlohmann::json settings = m_initial;
  std::size_t next = 0;
  while (!m_stop) {
    if (!m_host.wait_for_frames(next + 1, std::chrono::milliseconds(20))) continue;
    for (const std::size_t n = m_host.frame_count(); next < n; ++next) {
      try {
        const nlohmann::json message = nlohmann::json::parse(m_host.frame(next).payload);
        const std::string event = message.value("event", "");
        if (event == "setGlobalSettings") {
          settings = message.value("payload", nlohmann::json::object());
        } else if (event == "getGlobalSettings") {
          m_host.send_text(nlohmann::json{{"event", "didReceiveGlobalSettings"},
                                          {"context", kPluginUuid},
                                          {"payload", {{"settings", settings}}}}
                               .dump());
        }
      } catch (const std::exception&) {
        // Anything else is the modes' to judge.
      }
    }
  }
}

void HostTranscript::catch_up() {
  if (!m_enabled) return;
  for (const std::size_t n = m_host.frame_count(); m_next < n; ++m_next) {
    say("plugin -> host   " + describe_host_command(m_host.frame(m_next).payload));
  }
}

void KeyStates::collect() {
  if (m_transcript) m_transcript->catch_up();
  for (const std::size_t n = m_host.frame_count(); m_seen < n; ++m_seen) {
    try {
      const nlohmann::json frame = nlohmann::json::parse(m_host.frame(m_seen).payload);
      if (frame.value("event", "") != "setState") continue;
      const std::string context = frame.at("context").get<std::string>();
      const int state = frame.at("payload").at("state").get<int>();
      m_state[context] = state;
      ++m_commands;
    } catch (const std::exception&) {
    }
  }
}

int KeyStates::state(const std::string& context) const {
  const auto found = m_state.find(context);
  return found == m_state.end() ? 0 : found->second;
}

double KeyStates::wait_all(const std::vector<std::string>& contexts, int wanted,
                           std::chrono::milliseconds timeout) {
  const auto began = Clock::now();
  for (;;) {
    collect();
    bool all = true;
    for (const std::string& context : contexts) all = all && state(context) == wanted;
    if (all) return ms_between(began, Clock::now());
    if (Clock::now() - began > timeout) return -1;
    m_host.wait_for_frames(m_seen + 1, std::chrono::milliseconds(5));
  }
}

}  // namespace tarn::sim
