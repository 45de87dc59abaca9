#include "tools/sim/actions.h"

#include "config/tq_enums.h"

namespace tarn::sim {

const std::vector<KeyAction>& key_actions() {
  static const std::vector<KeyAction> actions = [] {
    std::vector<KeyAction> list;
    for (const auto& row : tq::EnumTable<tq::StreamDeckAction>::rows) {
      if (row.value == tq::StreamDeckAction::None ||
          row.value == tq::StreamDeckAction::CustomScopeActionStart) {
        continue;
      }
      list.push_back({static_cast<int>(row.value), row.display});
    }
    return list;
  }();
  return actions;
}

std::string action_uuid(int number) { return kActionPrefix + std::to_string(number); }

std::string action_label(int number) {
  for (const KeyAction& action : key_actions()) {
    if (action.number == number) return std::to_string(number) + " " + action.name;
  }
  return std::to_string(number) + " (no such action)";
}

}  // namespace tarn::sim
