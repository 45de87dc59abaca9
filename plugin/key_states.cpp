#include "plugin/key_states.h"

#include <algorithm>
#include <nlohmann/json.hpp>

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

std::chrono::milliseconds RetryBackoff::next() {
  const std::chrono::milliseconds delay = m_next;
  m_next = std::min(m_next * 2, kCap);
  return delay;
}
