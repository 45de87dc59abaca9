// A plugin executable against an application that answers its WebSocket handshake late (a slow
// network), played the way a host does: registration, a key appearing, presses some time apart.
// Counts what became of every press and how many connections the plugin opened. Shared by the
// tests of the native executable and of the bundled ones.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarn::testing {

struct SlowLinkSetup {
  /// The program to start and the arguments before the host's four option pairs (an emulator
  /// and the executable, say); the executable when `prefix` is empty.
  std::string program;
  std::vector<std::string> prefix;
  std::string working_folder;  ///< "" for ours
  std::string home;            ///< an empty folder: the application's settings are written in it
  std::chrono::milliseconds handshake{400};  ///< how late the application answers
  int presses = 20;
  std::chrono::milliseconds gap{300};  ///< between two presses
  /// Connections are counted within this time of the plugin's start.
  std::chrono::milliseconds count_connections_for{9000};
};

struct SlowLinkResult {
  bool registered = false;
  int connections = 0;   ///< TCP connections to the application within the counting time
  int delivered = 0;     ///< presses the application received
  int alerted = 0;       ///< presses whose key showed the host's alert
  int silent = 0;        ///< presses neither delivered nor alerted
  bool in_order = true;  ///< the delivered presses arrived in pressing order, each once
  bool opened = false;   ///< the application saw a connection open
  /// From the key's appearance to its "Ready" state; nullopt when it never turned ready.
  std::optional<std::chrono::milliseconds> ready_after;
  /// From the end of the host connection to the plugin's exit; nullopt when it did not exit.
  std::optional<std::chrono::milliseconds> exit_after;
  std::string transcript;  ///< the plugin's output and the host's messages, for failures
};

/// The slow-network cases every plugin executable must pass, and what each expects.
struct SlowLinkCase {
  const char* what;
  std::chrono::milliseconds handshake;
  int presses;
  int max_connections;  ///< within the counting time
  int min_delivered;
  std::optional<std::chrono::milliseconds> ready_within;  ///< key appearance to "Ready"
};
const std::vector<SlowLinkCase>& slow_link_cases();

/// What `result` breaks of the expectations of `slow_case`, one line each; "" when nothing.
/// Beyond the case's own figures: registered, the link opened in the end, no press lost
/// without an alert, presses delivered in pressing order, the key turned ready, the plugin
/// exited after the host connection ended.
std::string slow_link_problems(const SlowLinkCase& slow_case, const SlowLinkResult& result);

/// One line of figures: connections, delivered, alerted, silent, time to ready, time to exit.
std::string describe(const SlowLinkResult& result);

/// Runs the scenario: writes the application's settings into `home`, starts the plugin, makes a
/// key appear (showing "Offline") at once after the registration, presses `presses` times `gap`
/// apart, waits until every press is delivered or alerted (or a deadline), closes the host
/// connection and waits for the exit.
SlowLinkResult run_slow_link(const SlowLinkSetup& setup);

}  // namespace tarn::testing
