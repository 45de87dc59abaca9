// The language the host names in the "-info" block it passes on the command line.
#pragma once

#include <string>

/// The member "language" of the object "application" in `info` when `info` is a JSON object
/// holding such an object and the member is a string; otherwise "en". Never throws.
///
///   {"application":{"language":"de"}}  -> "de"
///   {"application":{"language":5}}     -> "en"
///   {}, [], "not JSON"                 -> "en"
std::string HostLanguage(const std::string& info);

/// The host's platform as the "-info" block names it ("application" members "platform" and
/// "platformVersion"); empty texts when absent. Never throws.
struct HostPlatform {
  std::string platform;  ///< "mac", "windows", ...
  std::string version;   ///< "15.1.0"

  /// macOS 15 or later, which asks before it lets an application reach the local network.
  ///
  ///   {"mac", "15.1.0"} -> true    {"mac", "14.6"} -> false    {"windows", "15"} -> false
  bool asks_for_local_network() const;
};
HostPlatform HostPlatformOf(const std::string& info);
