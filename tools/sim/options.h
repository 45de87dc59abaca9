// The simulator's command line: the options, their parsing and the usage text. Parsing is pure
// (no output, no exit), so the caller decides how a misuse ends.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::sim {

/// The port the application listens on unless its settings say otherwise.
inline constexpr int kDefaultAppPort = 4475;

struct Options {
  std::string plugin;    ///< the executable to copy into a temporary bundle
  std::string bundle;    ///< an existing bundle folder to run from
  std::string arch;      ///< whose Linux executable of the bundle to run; empty: this machine's
  std::string home;      ///< an existing HOME to use as it is
  std::string app;       ///< --app as given: a real application endpoint
  std::string app_host;  ///< --app's host, an IPv6 address without brackets; empty without --app
  int app_port = 0;      ///< --app's port (kDefaultAppPort when it names none)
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

/// An application address as --app takes it, into `host` (IPv6 without brackets) and `port`:
///
///   "192.168.1.20:4475", "host.local:80", "[::1]:4475"      host and port
///   "192.168.1.20", "host.local", "[::1]", "::1", "fe80::1"  the host, port kDefaultAppPort
///
/// Throws OptionError naming the text when it is empty, holds white space or a character no host
/// has, has a port outside 1-65535, brackets around something other than an IPv6 address, or is
/// an IPv6 address whose last group could also be a port ("::1:4475" could be [::1]:4475 or
/// the address ::1:4475, "fe80::1:80" likewise): such an address must be written in brackets.
void parse_app_address(const std::string& text, std::string& host, int& port);

/// Writes the usage text.
void print_usage(std::ostream& out);

}  // namespace tarn::sim
