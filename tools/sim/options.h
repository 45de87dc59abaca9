// The simulator's command line: the options, their parsing and the usage text. Parsing is pure
// (no output, no exit), so the caller decides how a misuse ends.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::sim {

struct Options {
  std::string plugin;  ///< the executable to copy into a temporary bundle
  std::string bundle;  ///< an existing bundle folder to run from
  std::string arch;    ///< whose Linux executable of the bundle to run; empty: this machine's
  std::string home;    ///< an existing HOME to use as it is
  std::string app;     ///< "host:port" of a real application endpoint
  std::string language = "en";
  bool interactive = false;
  int presses = 0;
  int restarts = 200;       ///< presses that restart a dropped link, in --presses
  int launches = 20;        ///< plugin starts timed to registration, per case, in --presses
  int returns = 20;         ///< application stops and returns timed to ready keys, in --presses
  double soak_seconds = 0;  ///< --soak
  long soak_events = 0;     ///< --soak-events
  std::uint64_t seed = 0;   ///< --seed; 0 picks one
  bool quiet_plugin = false;
  bool help = false;  ///< --help or -h: print the usage and stop
};

/// A command line the simulator refuses. what() is the one-line reason (empty when the usage
/// alone says it); `show_usage` asks for the usage text after it.
class OptionError : public std::runtime_error {
 public:
  OptionError(const std::string& reason, bool show_usage)
      : std::runtime_error(reason), m_show_usage(show_usage) {}
  bool show_usage() const { return m_show_usage; }

 private:
  bool m_show_usage;
};

/// The options of `args` (the arguments after the program's name). Throws OptionError for an
/// unknown option, a missing value, a value out of its range, or options that exclude each other.
Options parse_options(const std::vector<std::string>& args);

/// Writes the usage text.
void print_usage(std::ostream& out);

}  // namespace tarn::sim
