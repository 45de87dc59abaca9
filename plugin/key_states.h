// What the plugin's keys show about the application link: state 0 "Ready" while the link is up,
// state 1 "Offline" while it is down, and the pace of the background retries while it is down.
// Plain values without locks or clocks of their own; the plugin serialises their use.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

/// The state each visible key shows, and the `setState` commands that bring keys to the state
/// the link's reachability asks for. A command is produced only for a key whose shown state
/// differs, and the key then counts as showing it; states are only ever 0 or 1.
///
///   KeyStates keys(/*reachable=*/false);
///   keys.appear("a", {{"state", 0}})   -> {"a", 1}   shows Ready while the link is down
///   keys.appear("b", {{"state", 1}})   -> nothing    already Offline
///   keys.set_reachable(true)           -> {"a", 0}, {"b", 0}
///   keys.set_reachable(true)           -> nothing
///   keys.disappear("a"); keys.set_reachable(false) -> {"b", 1}
class KeyStates {
 public:
  static constexpr int kReady = 0;
  static constexpr int kOffline = 1;

  struct Command {
    std::string context;
    int state;
    bool operator==(const Command& other) const {
      return context == other.context && state == other.state;
    }
  };

  explicit KeyStates(bool reachable) : m_reachable(reachable) {}

  /// A key became visible. `payload` is the "willAppear" payload: its "state" is what the key
  /// shows now (kept by the host between runs); a missing or non-integer "state" counts as the
  /// host's default, 0. Returns the command that corrects a key showing the wrong state. A
  /// context already visible is taken as reappearing with the payload's state.
  std::optional<Command> appear(const std::string& context, const nlohmann::json& payload);

  /// A key stopped being visible: it gets no more commands.
  void disappear(const std::string& context);

  /// The link's reachability as now seen; returns one command per visible key whose shown state
  /// differs from what `reachable` asks for, in context order.
  std::vector<Command> set_reachable(bool reachable);

  bool reachable() const { return m_reachable; }
  std::size_t visible() const { return m_shown.size(); }

 private:
  int wanted() const { return m_reachable ? kReady : kOffline; }

  bool m_reachable;
  std::map<std::string, int> m_shown;  // visible context -> the state it shows
};

/// Delays between the background attempts to reopen a link that is down: 0.5 s, then doubling,
/// at most 5 s; `reset` (the link opened, or the computer woke) starts over.
class RetryBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{500};
  static constexpr std::chrono::milliseconds kCap{5000};

  /// The delay before the next attempt; each call doubles the one after it, up to the cap.
  std::chrono::milliseconds next();
  void reset() { m_next = kFirst; }

 private:
  std::chrono::milliseconds m_next = kFirst;
};
