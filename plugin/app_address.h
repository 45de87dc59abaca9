// Where the plugin finds the TarnVistrel application: the address in TarnVistrel's settings file
// (or its default), or this plugin's own setting in the host's global settings, which overrides
// the file. On Windows, where TarnVistrel does not run, only the plugin's setting gives one.
// Plain values and pure functions; no locks, no files written.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

/// The global-settings keys of the plugin's own address setting. Both present and valid: they
/// override the file; both absent: the file holds; anything else is ignored (and logged once).
///
///   {"applicationAddress": "192.168.1.20", "applicationPort": 4475}
inline constexpr const char* kAddressKey = "applicationAddress";
inline constexpr const char* kPortKey = "applicationPort";

/// An address of the application and where it came from.
struct AppAddress {
  /// none: no address at all (Windows without the plugin's setting); host is "" and the address
  /// is not valid.
  enum class Source { file, fallback, plugin, none };

  std::string host;  ///< as a person writes it: an IPv6 address without brackets
  int port = 0;
  Source source = Source::fallback;
  std::string file;     ///< the settings file, when the source is the file
  std::string invalid;  ///< "Address not valid: ..." when the address cannot be used, else ""

  bool valid() const { return invalid.empty(); }
  /// The host as it goes into a WebSocket URI: an IPv6 address in brackets.
  std::string uri_host() const;
  /// "file", "default", "plugin" or "none".
  const char* source_text() const;
  /// "HOST:PORT"; "" for no address.
  std::string label() const {
    return source == Source::none ? std::string() : host + ":" + std::to_string(port);
  }

  bool operator==(const AppAddress& other) const {
    return host == other.host && port == other.port && source == other.source &&
           file == other.file && invalid == other.invalid;
  }
  bool operator!=(const AppAddress& other) const { return !(*this == other); }
};

/// A host text as a person may write it, made usable: surrounding white space trimmed, one pair
/// of enclosing brackets removed. std::nullopt when what remains is empty, holds white space,
/// a control character or one of "/?#@[]", or holds a ':' without being an IPv6 address.
///
///   " 192.168.1.20 " -> "192.168.1.20"     "[::1]" -> "::1"     "host.local" -> "host.local"
///   "not a host" -> nullopt   "" -> nullopt   "a:b" -> nullopt   "user@host" -> nullopt
std::optional<std::string> normalize_host(const std::string& text);

/// A port from JSON: an integer, or a string of decimal digits (a hand edit), from 1 to 65535.
///
///   4475 -> 4475   "4475" -> 4475   0 -> nullopt   "99999" -> nullopt   "44a" -> nullopt
///   4475.5 -> nullopt   true -> nullopt
std::optional<int> parse_port(const nlohmann::json& value);

/// A value as it is quoted in reasons: its compact JSON text (a string in quotation marks);
/// bytes that are not UTF-8 are replaced.
std::string quote_value(const nlohmann::json& value);

/// The address TarnVistrel's settings give: `file` is the settings file read ("" when there was
/// none, so the defaults hold). An invalid one names the key, the value and the file.
///
///   ("not a host", 4475, F) -> invalid: Address not valid: streamdeck_ip "not a host" in
///                              TarnVistrel's settings file (F)
AppAddress address_from_file(const std::string& ip, int port, const std::string& file);

/// This plugin's address setting in the global settings `settings` (any JSON value).
struct AddressOverride {
  enum class Kind { absent, valid, invalid } kind = Kind::absent;
  AppAddress address;   ///< when valid (source plugin)
  std::string problem;  ///< when invalid: "Address not valid: ... in this plugin's settings"
};
AddressOverride read_override(const nlohmann::json& settings);

/// Why a key is Offline when there is no address (source none).
inline constexpr const char* kNoAddress =
    "No address set: TarnVistrel runs on a Mac; enter that Mac's address in this plugin's "
    "settings panel";

/// TarnVistrel's own default port (its configuration's streamdeck_port), offered with no address.
inline constexpr int kDefaultPort = 4475;

/// The address of source none: no host, kDefaultPort (for the panel to offer), kNoAddress as its
/// invalid text.
AppAddress no_address();

/// The address that holds while this plugin's own setting is absent. On macOS and Linux the one
/// TarnVistrel's settings give (address_from_file over the configuration read from
/// settings_file_in_use, or the defaults: localhost). On Windows no_address(): TarnVistrel has
/// no Windows version, so neither its settings file nor localhost can be the road.
AppAddress address_without_setting();

/// The settings file the application's configuration is read from: this version's file when it
/// exists, else the newest earlier version's, else "" (the defaults hold).
std::string settings_file_in_use();
