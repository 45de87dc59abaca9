// What the plugin's keys and dials show about the application link: state 0 "Ready" while the
// link is up, state 1 "Offline" while it is down (a dial's display: the action's name, its image,
// greyed with "Offline" while down), and the pace of the background retries while it is down.
// Plain values without locks or clocks of their own; the plugin serialises their use.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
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

/// What a dial's display shows (layout "$A1": a title, an icon and a value), in both states of
/// the link. The texts are in the host's language.
struct DialFace {
  std::string title;         ///< the action's name
  std::string icon;          ///< the action's image, "" when it has none
  std::string offline_icon;  ///< the greyed image with the offline mark, "" likewise
  std::string offline;       ///< the value shown while the link is down ("Offline")

  /// The "setFeedback" payload for the link being up or down; "icon" only when there is one.
  nlohmann::json feedback(bool reachable) const;
};

/// The face of the dial carrying `action`: the display name the application gives the action's
/// number (the number itself for one it does not know), its image in the bundle
/// ("images/actions/<identifier>.svg" and "-offline.svg"), and "Offline", each text passed
/// through `translate` (the localizer's lookup).
DialFace dial_face(const std::string& action,
                   const std::function<std::string(const std::string&)>& translate);

/// The visible dials and the `setFeedback` commands that keep their displays in step with the
/// link. The host keeps nothing of a display between runs, so a dial that appears is always
/// sent its face at once; after that only a change of the link's reachability sends again.
///
///   DialStates dials(/*reachable=*/false);
///   dials.appear("d", face)        -> {"d", face.feedback(false)}
///   dials.set_reachable(false)     -> nothing
///   dials.set_reachable(true)      -> {"d", face.feedback(true)}
class DialStates {
 public:
  struct Command {
    std::string context;
    nlohmann::json feedback;
    bool operator==(const Command& other) const {
      return context == other.context && feedback == other.feedback;
    }
  };

  explicit DialStates(bool reachable) : m_reachable(reachable) {}

  /// A dial became visible (or reappeared, perhaps with another action): its face for the link
  /// as now seen.
  Command appear(const std::string& context, DialFace face);
  /// A dial stopped being visible: it gets no more commands. Unknown contexts are ignored.
  void disappear(const std::string& context);
  /// One command per visible dial whose display shows the other state, in context order.
  std::vector<Command> set_reachable(bool reachable);

  std::size_t visible() const { return m_dials.size(); }

 private:
  bool m_reachable;  // what every visible dial shows
  std::map<std::string, DialFace> m_dials;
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
