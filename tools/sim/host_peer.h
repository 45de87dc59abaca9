// The host's side of the simulation: the messages a host sends the plugin (key events, the
// -info block of its command line), the commands the plugin sends back as the transcript shows
// them, and the keys' states as the plugin's setState commands set them. The host itself is a
// loopback WsPeer; a KeyStates reads its frames on the caller's thread and is not shared between
// threads.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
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

/// A dial or touch-strip event of the host ("willAppear", "dialDown", "dialRotate", "touchTap",
/// ...) for `action` on dial `context`: the payload says "controller" "Encoder" and carries
/// `extra`'s members too ("ticks", "hold", ...).
std::string dial_event(const std::string& event, const std::string& action,
                       const std::string& context,
                       const nlohmann::json& extra = nlohmann::json::object());

/// The -info block a host of `language` passes on the plugin's command line.
nlohmann::json host_info(const std::string& language);

/// A command the plugin sent the host, as the transcript shows it:
///
///   {"context":"ctx1","event":"setState","payload":{"state":1}}  -> "setState ctx1 1 (Offline)"
///   {"context":"ctx1","event":"showAlert"}                       -> "showAlert ctx1"
///   {"context":"d1","event":"setFeedback","payload":{"icon":"i.svg","title":"Solo","value":""}}
///                                                                -> "setFeedback d1 \"Solo\" i.svg
///                                                                \"\""
///   {"event":"logMessage","payload":{"message":"M"}}             -> "logMessage M"
///   {"context":"P","event":"getGlobalSettings"}                  -> "getGlobalSettings"
///   anything else                                                -> the frame's text
std::string describe_host_command(const std::string& payload);

/// Keeps the plugin's global settings as a host does, for as long as it lives: a
/// "setGlobalSettings" stores its payload, a "getGlobalSettings" is answered with
/// "didReceiveGlobalSettings" carrying what is stored (`initial` at first). Watches the host's
/// frames on a thread of its own.
class GlobalSettingsKeeper {
 public:
  explicit GlobalSettingsKeeper(testing::WsPeer& host,
                                nlohmann::json initial = nlohmann::json::object());
  /// Stops watching and joins the thread.
  ~GlobalSettingsKeeper();
  GlobalSettingsKeeper(const GlobalSettingsKeeper&) = delete;
  GlobalSettingsKeeper& operator=(const GlobalSettingsKeeper&) = delete;

 private:
  void watch();

  testing::WsPeer& m_host;
  nlohmann::json m_initial;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

/// Says the commands the plugin sent the host after its registration, each once, when asked:
/// on the thread that also says what the simulator did, so that the transcript keeps the order
/// in which the simulator saw things. Not shared between threads.
class HostTranscript {
 public:
  /// With `enabled` false, catch_up() says nothing.
  HostTranscript(testing::WsPeer& host, bool enabled) : m_host(host), m_enabled(enabled) {}
  /// Says every command that arrived since the last call.
  void catch_up();

 private:
  testing::WsPeer& m_host;
  bool m_enabled;
  std::size_t m_next = 1;  ///< frame 0 is the registration
};

/// The state each key shows at the host, as the plugin's setState commands set it (a key the
/// host has not been told about shows 0). Reads the host peer's frames from `first` on; with a
/// `transcript`, has it catch up first.
class KeyStates {
 public:
  KeyStates(testing::WsPeer& host, std::size_t first, HostTranscript* transcript = nullptr)
      : m_host(host), m_seen(first), m_transcript(transcript) {}

  /// Reads the frames that arrived since the last call.
  void collect();
  /// A key appears showing `state` (the host tells the plugin in "willAppear").
  void shows(const std::string& context, int state) { m_state[context] = state; }
  int state(const std::string& context) const;
  long commands() const { return m_commands; }

  /// Waits until every key in `contexts` shows `wanted`; the time it took in ms, or a negative
  /// value when the deadline passed first.
  double wait_all(const std::vector<std::string>& contexts, int wanted,
                  std::chrono::milliseconds timeout);

 private:
  testing::WsPeer& m_host;
  std::size_t m_seen;
  HostTranscript* m_transcript;
  std::map<std::string, int> m_state;
  long m_commands = 0;
};

}  // namespace tarn::sim
