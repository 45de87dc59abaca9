// The soak: random key presses on random channels, the application dropping its link or going
// away and coming back at random moments, the network between them going silent and healing or
// resetting every connection (an in-process relay in front of the application), and host noise
// (other events, malformed presses, frames that are not JSON), against the running plugin. Runs
// on the main thread; it reads what the peers and the plugin's output recorded on their own
// threads. Every press gets its own context, so its outcome can be told from what the two peers
// received:
//   - a press made while the link is up must reach the application exactly once, in order;
//   - a press made while the application is down must get the host's alert on its key;
//   - a press that has to restart a dropped link must do one or the other, never both;
//   - a press made into a silent network must be alerted, and never arrive, then or after the
//     heal;
//   - a press around a reset must arrive once in order or be alerted (one in flight at the reset
//     may be both: the application read it, its confirmation had no way back);
//   - the host's log gets one line per run of lost presses;
//   - the host plays the keys' states: each key keeps the state the plugin last set (sent back in
//     "willAppear"); a setState must name a key that appeared, select state 0 or 1 and change
//     what the key shows (one that a key's reappearance crossed on the way is excused), and
//     after every change of the application's reachability every visible key must end in the
//     state it asks for (1 while the application is away, 0 once it is back, without a press);
//   - nothing else reaches the host (the plugin's global settings, which the host keeps, apart).
// The soak waits for the outcome of each burst before it changes the application's state, and
// for the plugin to have seen a dropped link end before it presses again. One race remains: a
// link the plugin was still opening when the application went away (a malformed press restarts
// links unobserved) can open in the plugin after the soak looked, then end under the next burst.
// A frame the plugin hands to such a link after its end is refused, and the plugin alerts as for
// any lost press; one the link wrote into its socket before seeing the end must be alerted too,
// since the plugin counts a press delivered only when the application confirms it. A press with
// neither outcome whose burst saw the plugin's link end is counted ("in flight when the
// application vanished") and fails the soak.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/ws_peer.h"
#include "tools/sim/plugin_output.h"

namespace tarn::sim {

class Soak {
 public:
  /// Plays against the plugin running as `plugin`, registered with `host`; `app` is the
  /// simulated application, listening on `app_port` (the soak stops it and starts it again
  /// there). `seed` makes the run repeatable. When `app` is empty, the plugin drives an
  /// application of its own: the soak presses only listed actions, never stops or drops it, and
  /// checks only what the host and the plugin's output show (at most one alert per press, a log
  /// line per run of lost presses, a frame handed over for every press not alerted, nothing
  /// unexpected), not the frames nor the keys' final states.
  Soak(testing::WsPeer& host, std::optional<testing::WsPeer>& app, std::uint16_t app_port,
       testing::ChildProcess& plugin, PluginOutput& output, std::uint64_t seed);
  ~Soak();
  Soak(const Soak&) = delete;
  Soak& operator=(const Soak&) = delete;

  /// Plays events until `seconds` have passed or `events` have been played (0: no limit).
  void run(double seconds, long events);

  /// Checks every press against what the peers received and says the figures. Call after the
  /// plugin has exited, so that all of its output has been read. Returns the number of failed
  /// checks, those found while playing included.
  int verify();

 private:
  class Player;
  std::unique_ptr<Player> m_player;
};

}  // namespace tarn::sim
