// The two modes that print a transcript for a person to read: the scripted session behind
// `make demo` and the interactive one that presses what is typed. Run on the main thread.
#pragma once

#include "tools/sim/session.h"

namespace tarn::sim {

/// The scripted session: keys appear, presses reach the application, a malformed press reaches
/// nothing, and, with the simulated application, its dropped link is restored by the next press
/// and the keys follow it going away and coming back. Returns the number of failed steps.
int run_scripted(Simulation& sim);

/// One press per channel number read from standard input, until its end. Returns 0.
int run_interactive(Simulation& sim);

}  // namespace tarn::sim
