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
//    "address":"192.168.1.20","port":4475,"source":"plugin"|"file"|"default",
//    "file":"<settings file>" (source "file" only),"actionName":"Pause/Resume All",
//    "actionNumber":3}
//   {"event":"testResult","id":7,"reachable":true,"address":"host","port":4475}
//   {"event":"testResult","id":7,"reachable":false,"reason":"Connection refused",...}
// A reason begins with "Connection refused", "No answer (timed out)", "Host name not found",
// "The application refused the connection", "Connection lost" or "Address not valid".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "plugin/app_address.h"

/// What the panel shows about the link.
struct LinkStatus {
  bool ready = false;
  std::string reason;  ///< why it is offline; "" while ready (or not yet known)
  AppAddress address;  ///< the address in use

  bool operator==(const LinkStatus& other) const {
    return ready == other.ready && reason == other.reason && address == other.address;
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
