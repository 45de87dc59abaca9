#include "tools/sim/options.h"

#include <arpa/inet.h>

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

bool is_ipv6(const std::string& text) {
  in6_addr address;
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

void parse_app_address(const std::string& text, std::string& host, int& port) {
  const auto refuse = [&](const std::string& why) {
    throw OptionError("--app '" + text + "': " + why, false);
  };
  if (text.empty()) refuse("wants HOST, HOST:PORT or [IPV6]:PORT");
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) ||
        std::iscntrl(static_cast<unsigned char>(c)) || c == '/' || c == '@' || c == '?' ||
        c == '#') {
      refuse("not a host");
    }
  }
  std::string port_text;
  if (text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) refuse("no ']' after the IPv6 address");
    host = text.substr(1, close - 1);
    if (!is_ipv6(host)) refuse("'" + host + "' in brackets is no IPv6 address");
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') refuse("wants ':PORT' after ']'");
      port_text = rest.substr(1);
      if (port_text.empty()) refuse("wants a port after ':'");
    }
  } else if (text.find_first_of("[]") != std::string::npos) {
    refuse("not a host");
  } else if (text.find(':') != text.rfind(':')) {
    // Two colons or more: an IPv6 address without a port. Where the last group is a decimal
    // number that could be a port of the address before it, nothing tells which is meant.
    if (!is_ipv6(text)) refuse("not an IPv6 address (write a port as [IPV6]:PORT)");
    const std::size_t last = text.rfind(':');
    const std::string group = text.substr(last + 1);
    const bool decimal =
        !group.empty() && group.find_first_not_of("0123456789") == std::string::npos;
    if (decimal && is_ipv6(text.substr(0, last))) {
      refuse("ambiguous: the IPv6 address " + text + ", or [" + text.substr(0, last) +
             "]:" + group + "? Write [" + text + "] or [" + text.substr(0, last) + "]:" + group);
    }
    host = text;
  } else {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = text.substr(colon + 1);
      if (port_text.empty()) refuse("wants a port after ':'");
    }
  }
  if (host.empty()) refuse("no host before the port");
  port = port_text.empty() ? kDefaultAppPort : number_option("--app", port_text, 1, 65535);
}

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
      if (options.arch != "x86_64" && options.arch != "aarch64" &&
          options.arch != "windows-x86_64") {
        throw OptionError(
            "--arch wants x86_64, aarch64 or windows-x86_64, not '" + options.arch + "'", false);
      }
    } else if (arg == "--home") {
      options.home = value();
    } else if (arg == "--app") {
      options.app = value();
      if (options.app.empty()) parse_app_address(options.app, options.app_host, options.app_port);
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
  if (!options.app.empty()) parse_app_address(options.app, options.app_host, options.app_port);
  return options;
}

void print_usage(std::ostream& out) {
  out << "usage: streamdeck-sim [--plugin PATH | --bundle DIR [--arch ARCH]] [--home DIR]\n"
         "                      [--app ADDRESS] [--language CODE] [--quiet]\n"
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
         "                     architecture's executable runs under qemu-ARCH-static;\n"
         "                     windows-x86_64: CodePathWin's executable, under wine64 (a prefix\n"
         "                     made for the run unless WINEPREFIX names one), told the\n"
         "                     application's address in the host's global settings\n"
         "  --home DIR         use this HOME and its configuration as they are: the plugin drives\n"
         "                     the application address that configuration names (printed at the\n"
         "                     start), not a simulated one\n"
         "  --app ADDRESS      drive a running application instead of the simulated one; with\n"
         "                     --home, the address its configuration names. HOST:PORT, HOST,\n"
         "                     [IPV6]:PORT or IPV6 (no port: 4475); an IPv6 address ending in a\n"
         "                     number, such as ::1:4475, must be written in brackets\n"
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
