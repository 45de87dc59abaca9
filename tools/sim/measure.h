// The measurements of --presses: the plugin's start-up, key press latency on a kept and on a
// restarted link, the idle footprint with the application up and away, and how soon the keys
// turn ready when the application returns. Runs on the main thread.
#pragma once

#include "tools/sim/options.h"
#include "tools/sim/session.h"

namespace tarn::sim {

/// Times fresh plugin processes from start to registration (--launches of them per case): with
/// a command line the plugin rejects (the yardstick), with the application up, and, when the
/// configuration is ours, with the application absent. Says the percentiles.
void time_plugin_starts(const Options& options, const PluginLaunch& launch);

/// Plays the timed presses, restarts and returns against the running plugin and says the
/// figures. Returns the number of presses that failed.
int run_presses(Simulation& sim);

}  // namespace tarn::sim
