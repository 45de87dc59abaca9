// The host's side of the simulation: the messages a host sends the plugin (key events, the
// -info block of its command line) and the keys' states as the plugin's setState commands set
// them. The host itself is a loopback WsPeer; a KeyStates reads its frames on the caller's
// thread and is not shared between threads.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ws_peer.h"

namespace tarn::sim {

/// The plugin's identity as the host hands it over.
inline constexpr const char* kPluginUuid = "SIMPLUGIN0123456789ABCDEF";
inline constexpr const char* kRegisterEvent = "registerPlugin";

/// A key event of the host for `action` on key `context` of the simulated device, as JSON text.
/// `state`, when given, is the state the key shows ("willAppear" carries it).
std::string key_event(const std::string& event, const std::string& action,
                      const std::string& context, std::optional<int> state = std::nullopt);

/// The -info block a host of `language` passes on the plugin's command line.
nlohmann::json host_info(const std::string& language);

/// The state each key shows at the host, as the plugin's setState commands set it (a key the
/// host has not been told about shows 0). Reads the host peer's frames from `first` on.
class KeyStates {
 public:
  KeyStates(testing::WsPeer& host, std::size_t first) : m_host(host), m_seen(first) {}

  /// Reads the frames that arrived since the last call; with `report`, says each setState.
  void collect(bool report);
  /// A key appears showing `state` (the host tells the plugin in "willAppear").
  void shows(const std::string& context, int state) { m_state[context] = state; }
  int state(const std::string& context) const;
  long commands() const { return m_commands; }

  /// Waits until every key in `contexts` shows `wanted`; the time it took in ms, or a negative
  /// value when the deadline passed first.
  double wait_all(const std::vector<std::string>& contexts, int wanted,
                  std::chrono::milliseconds timeout, bool report);

 private:
  testing::WsPeer& m_host;
  std::size_t m_seen;
  std::map<std::string, int> m_state;
  long m_commands = 0;
};

}  // namespace tarn::sim
