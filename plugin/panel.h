// The messages between the plugin and its settings panel (the host's property inspector): the
// requests the panel sends through "sendToPlugin" and the answers and status the plugin sends
// through "sendToPropertyInspector". Pure functions over JSON values; no locks.
//
// Panel -> plugin (payload of "sendToPlugin"):
//   {"request":"status"}
//   {"request":"test","id":7,"address":"host","port":4475}      port: number or digit string
// Anything else (not an object, no or unknown "request", a text field over 1024 bytes) is ignored.
//
// Plugin -> panel (payload of "sendToPropertyInspector"):
//   {"event":"status","status":"Ready"|"Offline","reason":"" | "<reason>",
//    "address":"192.168.1.20","port":4475,"source":"plugin"|"file"|"default"|"none",
//    "file":"<settings file>" (source "file" only),"actionName":"Pause/Resume All",
//    "actionNumber":3,
//    "ignoredSetting":"<problem>" (only while the latest address setting was rejected)}
//   {"event":"testResult","id":7,"reachable":true,"address":"host","port":4475}
//   {"event":"testResult","id":7,"reachable":false,"reason":"Connection refused",...}
//   {"event":"testResult","id":7,"reachable":false,"busy":true,"reason":"Busy: ...",...}
// A reason begins with "Connection refused", "No answer (timed out)", "No route to TarnVistrel's
// computer", "Host name not found", "The application refused the connection", "Connection lost"
// or "Address not valid".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "plugin/app_address.h"

/// What the panel shows about the link.
struct LinkStatus {
  bool ready = false;
  std::string reason;           ///< why it is offline; "" while ready (or not yet known)
  AppAddress address;           ///< the address in use
  std::string ignored_setting;  ///< the rejected address setting's problem, "" when none

  bool operator==(const LinkStatus& other) const {
    return ready == other.ready && reason == other.reason && address == other.address &&
           ignored_setting == other.ignored_setting;
  }
  bool operator!=(const LinkStatus& other) const { return !(*this == other); }
};

/// The number at the end of an action identifier (the identifier without the action prefix's
/// length of characters, read as by std::stoi); -1 when there is none.
int action_number(const std::string& action);

/// The action's display name as the manifest shows it ("Pause/Resume All" for 3); "" for a
/// number the application does not know.
std::string action_name(int number);

/// The "status" message for the panel of a key carrying `action`.
nlohmann::json status_message(const LinkStatus& status, const std::string& action);

/// A request of the panel.
struct PanelRequest {
  enum class Kind { ignored, status, test } kind = Kind::ignored;
  nlohmann::json id;       ///< a test's "id", echoed in its answer (null when absent)
  nlohmann::json address;  ///< a test's "address" and "port" as given, echoed in its answer
  nlohmann::json port;
  std::string host;  ///< a test's usable host and port, when `invalid` is empty
  int port_number = 0;
  std::string invalid;  ///< "Address not valid: ..." for a test that cannot be tried
};
PanelRequest read_panel_request(const nlohmann::json& payload);

/// The answer to a test: reachable, or not with its reason.
nlohmann::json test_result(const PanelRequest& request, bool reachable, const std::string& reason);

/// The reason a test that cannot run now is given.
inline constexpr const char* kBusyReason =
    "Busy: a test is already running or too many ran just now; try again in a few seconds";
/// The answer to a test that cannot run now: not reachable, "busy" true, kBusyReason.
nlohmann::json busy_result(const PanelRequest& request);

/// Whether `host` is on the local network: a private IPv4 address (10/8, 172.16/12, 192.168/16),
/// a link-local one (169.254/16), an IPv6 unique-local (fc00::/7) or link-local (fe80::/10)
/// address, or a name ending in ".local".
///
///   "192.168.1.20" -> true   "fe80::1" -> true   "studio.local" -> true
///   "8.8.8.8" -> false       "127.0.0.1" -> false   "example.com" -> false
bool on_local_network(const std::string& host);

/// `reason` as people should read it: a "No route to TarnVistrel's computer" reason for an
/// address on the local network, on a host that asks for local-network access (macOS 15 and
/// later), adds what keeps the host application off the local network and how to allow it.
std::string explain_reason(const std::string& reason, bool asks_for_local_network,
                           const std::string& host);
