#include "tools/sim/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <type_traits>
#include <vector>

namespace tarn::sim {
namespace {

// The value of a numeric option: all of `text` must be a number of type T in [low, high].
template <class T>
T number_option(const std::string& option, const std::string& text, T low, T high) {
  T value{};
  bool ok = !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
  if (ok) {
    char* end = nullptr;
    errno = 0;
    if constexpr (std::is_floating_point_v<T>) {
      const double parsed = std::strtod(text.c_str(), &end);
      ok = errno == 0 && std::isfinite(parsed);
      value = static_cast<T>(parsed);
    } else if constexpr (std::is_unsigned_v<T>) {
      ok = text[0] != '-';
      const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
      ok = ok && errno == 0 && parsed <= static_cast<unsigned long long>(high);
      value = static_cast<T>(parsed);
    } else {
      const long long parsed = std::strtoll(text.c_str(), &end, 10);
      ok = errno == 0 && parsed >= static_cast<long long>(low) &&
           parsed <= static_cast<long long>(high);
      value = static_cast<T>(parsed);
    }
    ok = ok && end != nullptr && *end == '\0' && value >= low && value <= high;
  }
  if (!ok) {
    std::ostringstream reason;
    reason << option << " wants a number from " << low << " to " << high << ", not '" << text
           << "'";
    throw OptionError(reason.str(), false);
  }
  return value;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options options;
  constexpr int kIntMax = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw OptionError(arg + " wants a value", true);
      return args[++i];
    };
    if (arg == "--plugin") {
      options.plugin = value();
    } else if (arg == "--bundle") {
      options.bundle = value();
    } else if (arg == "--arch") {
      options.arch = value();
      if (options.arch != "x86_64" && options.arch != "aarch64") {
        throw OptionError("--arch wants x86_64 or aarch64, not '" + options.arch + "'", false);
      }
    } else if (arg == "--home") {
      options.home = value();
    } else if (arg == "--app") {
      options.app = value();
    } else if (arg == "--language") {
      options.language = value();
    } else if (arg == "--interactive") {
      options.interactive = true;
    } else if (arg == "--presses") {
      options.presses = number_option(arg, value(), 0, kIntMax);
    } else if (arg == "--restarts") {
      options.restarts = number_option(arg, value(), 0, kIntMax);
    } else if (arg == "--launches") {
      options.launches = number_option(arg, value(), 0, kIntMax);
    } else if (arg == "--returns") {
      options.returns = number_option(arg, value(), 0, kIntMax);
    } else if (arg == "--soak") {
      options.soak_seconds = number_option(arg, value(), 0.0, 1e9);
    } else if (arg == "--soak-events") {
      options.soak_events = number_option(arg, value(), 0L, std::numeric_limits<long>::max());
    } else if (arg == "--seed") {
      options.seed =
          number_option(arg, value(), std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max());
    } else if (arg == "--quiet") {
      options.quiet_plugin = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    } else {
      throw OptionError("unknown option " + arg, true);
    }
  }
  // One mode at a time: none of them can share the plugin's presses with another.
  const bool soak = options.soak_seconds > 0 || options.soak_events > 0;
  const char* const modes[] = {options.interactive ? "--interactive" : nullptr,
                               options.presses > 0 ? "--presses" : nullptr,
                               soak ? "--soak" : nullptr};
  std::vector<std::string> chosen;
  for (const char* mode : modes) {
    if (mode) chosen.emplace_back(mode);
  }
  if (chosen.size() > 1) {
    throw OptionError(chosen[0] + " and " + chosen[1] + " exclude each other", true);
  }
  if (!options.arch.empty() && options.bundle.empty()) {
    throw OptionError("--arch chooses an executable of a bundle: it needs --bundle", true);
  }
  if (!options.plugin.empty() && !options.bundle.empty()) {
    throw OptionError("--plugin and --bundle exclude each other", true);
  }
  if (!options.app.empty()) {
    const std::size_t colon = options.app.rfind(':');
    if (colon == std::string::npos) throw OptionError("--app wants HOST:PORT", false);
    number_option("--app", options.app.substr(colon + 1), 1, 65535);
  }
  return options;
}

void print_usage(std::ostream& out) {
  out << "usage: streamdeck-sim [--plugin PATH | --bundle DIR [--arch ARCH]] [--home DIR]\n"
         "                      [--app HOST:PORT] [--language CODE] [--quiet]\n"
         "                      [--interactive | --presses N [--restarts N] [--launches N]\n"
         "                                       [--returns N] |\n"
         "                       --soak SECONDS | --soak-events N] [--seed N]\n"
         "\n"
         "  --plugin PATH      the plugin executable to copy into a temporary bundle\n"
         "                     (default: tarnvistrel-streamdeck beside this program)\n"
         "  --bundle DIR       run the plugin from this bundle folder as a Linux host does: the\n"
         "                     executable manifest.linux.json names for the architecture, made\n"
         "                     runnable (mode 755); a copy runs, the folder stays as it is\n"
         "  --arch ARCH        with --bundle: x86_64 or aarch64 (default: this machine's); "
         "another\n"
         "                     architecture's executable runs under qemu-ARCH-static\n"
         "  --home DIR         use this HOME and its configuration as they are: the plugin drives\n"
         "                     the application address that configuration names (printed at the\n"
         "                     start), not a simulated one\n"
         "  --app HOST:PORT    drive a running application instead of the simulated one; with\n"
         "                     --home, the address its configuration names\n"
         "  --language CODE    the language the host announces (default en)\n"
         "  --quiet            do not echo the plugin's own output\n"
         "  --interactive      one key press per channel number read from standard input\n"
         "  --presses N        N timed presses: latency percentiles, start-up, idle footprint\n"
         "  --restarts N       of those, presses that restart a dropped link (default 200)\n"
         "  --launches N       plugin starts timed to registration, per case (default 20)\n"
         "  --returns N        application stops and returns timed to ready keys (default 20)\n"
         "  --soak SECONDS     random presses, link drops and host noise, every press checked;\n"
         "                     against an application it did not start only when --app names it\n"
         "  --soak-events N    the same for a fixed number of events\n"
         "  --seed N           the soak's random seed; 0 (the default) picks a new one, printed\n"
         "  --help             this text\n"
         "\n"
         "--interactive, --presses and --soak (or --soak-events) exclude each other.\n";
}

}  // namespace tarn::sim
