// The key actions the plugin's bundle offers, as the simulator presses and names them: the same
// table the manifest is generated from, so a simulated press is always one a host can send.
// Immutable after first use; safe from any thread.
//
//   action_uuid(7)    -> "com.brightwick.tarnvistrel.channel7"
//   action_label(7)   -> "7 Hide Menu & Tabs"
//   action_label(12)  -> "12 (no such action)"
#pragma once

#include <string>
#include <vector>

namespace tarn::sim {

/// What every action identifier begins with; the action's number follows.
inline constexpr const char* kActionPrefix = "com.brightwick.tarnvistrel.channel";

/// One action of the manifest: its number (the end of its identifier) and its display name.
struct KeyAction {
  int number;
  std::string name;
};

/// Every action the manifest lists, in the table's order (neither "None" nor the marker where
/// the custom scope actions begin).
const std::vector<KeyAction>& key_actions();

/// The action identifier the host sends for action `number`.
std::string action_uuid(int number);

/// "<number> <name>" for a listed action, "<number> (no such action)" otherwise.
std::string action_label(int number);

}  // namespace tarn::sim
