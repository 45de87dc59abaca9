#include "plugin/key_states.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "config/tq_enums.h"
#include "plugin/panel.h"

namespace {

// Where the bundle keeps each action's images (written by make-manifest).
constexpr const char* kActionImageFolder = "images/actions/";

}  // namespace

std::optional<KeyStates::Command> KeyStates::appear(const std::string& context,
                                                    const nlohmann::json& payload) {
  int shown = kReady;
  if (payload.is_object()) {
    const auto state = payload.find("state");
    if (state != payload.end() && state->is_number_integer()) shown = state->get<int>();
  }
  int& entry = m_shown[context];
  entry = shown;
  if (shown == wanted()) return std::nullopt;
  entry = wanted();
  return Command{context, entry};
}

void KeyStates::disappear(const std::string& context) { m_shown.erase(context); }

std::vector<KeyStates::Command> KeyStates::set_reachable(bool reachable) {
  m_reachable = reachable;
  std::vector<Command> commands;
  for (auto& [context, shown] : m_shown) {
    if (shown == wanted()) continue;
    shown = wanted();
    commands.push_back({context, shown});
  }
  return commands;
}

nlohmann::json DialFace::feedback(bool reachable) const {
  nlohmann::json payload = {{"title", title}, {"value", reachable ? std::string() : offline}};
  const std::string& image = reachable ? icon : offline_icon;
  if (!image.empty()) payload["icon"] = image;
  return payload;
}

DialFace dial_face(const std::string& action,
                   const std::function<std::string(const std::string&)>& translate) {
  DialFace face;
  const int number = action_number(action);
  for (const auto& row : tq::EnumTable<tq::StreamDeckAction>::rows) {
    if (number < 0 || static_cast<int>(row.value) != number) continue;
    face.title = translate(row.display);
    face.icon = std::string(kActionImageFolder) + row.id + ".svg";
    face.offline_icon = std::string(kActionImageFolder) + row.id + "-offline.svg";
  }
  if (face.title.empty() && number >= 0) face.title = std::to_string(number);
  face.offline = translate("Offline");
  return face;
}

DialStates::Command DialStates::appear(const std::string& context, DialFace face) {
  DialFace& shown = m_dials[context] = std::move(face);
  return {context, shown.feedback(m_reachable)};
}

void DialStates::disappear(const std::string& context) { m_dials.erase(context); }

std::vector<DialStates::Command> DialStates::set_reachable(bool reachable) {
  std::vector<Command> commands;
  if (reachable == m_reachable) return commands;
  m_reachable = reachable;
  for (const auto& [context, face] : m_dials) commands.push_back({context, face.feedback(reachable)});
  return commands;
}

std::chrono::milliseconds RetryBackoff::next() {
  const std::chrono::milliseconds delay = m_next;
  m_next = std::min(m_next * 2, kCap);
  return delay;
}
