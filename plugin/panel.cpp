#include "plugin/panel.h"

#include <cctype>
#include <stdexcept>

#include "config/tq_enums.h"

namespace {

// Longer texts than this in a request are not something the panel sends.
constexpr std::size_t kMaxText = 1024;

bool too_long(const nlohmann::json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() > kMaxText;
}

}  // namespace

int action_number(const std::string& action) {
  static const std::string action_prefix = "com.brightwick.tarnvistrel.channel";
  if (action.size() < action_prefix.length()) return -1;
  try {
    return std::stoi(action.substr(action_prefix.length()));
  } catch (const std::logic_error&) {
    return -1;
  }
}

std::string action_name(int number) {
  for (const auto& row : tq::EnumTable<tq::StreamDeckAction>::rows) {
    if (static_cast<int>(row.value) == number) return row.display;
  }
  return "";
}

nlohmann::json status_message(const LinkStatus& status, const std::string& action) {
  const int number = action_number(action);
  nlohmann::json message = {
      {"event", "status"},
      {"status", status.ready ? "Ready" : "Offline"},
      {"reason", status.ready ? "" : status.reason},
      {"address", status.address.host},
      {"port", status.address.port},
      {"source", status.address.source_text()},
      {"actionName", action_name(number)},
      {"actionNumber", number < 0 ? nlohmann::json() : nlohmann::json(number)}};
  if (status.address.source == AppAddress::Source::file) message["file"] = status.address.file;
  if (!status.ignored_setting.empty()) message["ignoredSetting"] = status.ignored_setting;
  return message;
}

PanelRequest read_panel_request(const nlohmann::json& payload) {
  PanelRequest request;
  if (!payload.is_object()) return request;
  const auto kind = payload.find("request");
  if (kind == payload.end() || !kind->is_string()) return request;
  if (*kind == "status") {
    request.kind = PanelRequest::Kind::status;
    return request;
  }
  if (*kind != "test") return request;

  const auto member = [&payload](const char* name) {
    const auto found = payload.find(name);
    return found == payload.end() ? nlohmann::json() : *found;
  };
  request.id = member("id");
  request.address = member("address");
  request.port = member("port");
  for (const nlohmann::json* value : {&request.id, &request.address, &request.port}) {
    if (too_long(*value) || value->is_structured()) return request;  // ignored
  }
  request.kind = PanelRequest::Kind::test;

  std::optional<std::string> host;
  if (request.address.is_string()) host = normalize_host(request.address.get<std::string>());
  if (!host) {
    request.invalid = "Address not valid: address " + quote_value(request.address);
    return request;
  }
  const std::optional<int> port = parse_port(request.port);
  if (!port) {
    request.invalid = "Address not valid: port " + quote_value(request.port);
    return request;
  }
  request.host = *host;
  request.port_number = *port;
  return request;
}

nlohmann::json test_result(const PanelRequest& request, bool reachable, const std::string& reason) {
  nlohmann::json message = {
      {"event", "testResult"},
      {"id", request.id},
      {"reachable", reachable},
      {"address", request.invalid.empty() ? nlohmann::json(request.host) : request.address},
      {"port", request.invalid.empty() ? nlohmann::json(request.port_number) : request.port}};
  if (!reachable) message["reason"] = reason;
  return message;
}

nlohmann::json busy_result(const PanelRequest& request) {
  nlohmann::json message = test_result(request, false, kBusyReason);
  message["busy"] = true;
  return message;
}

bool on_local_network(const std::string& host) {
  const std::string suffix = ".local";
  if (host.size() > suffix.size() &&
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return true;
  }
  if (host.find(':') != std::string::npos) {
    // IPv6: only the first group decides (fc00::/7, fe80::/10).
    unsigned group = 0;
    std::size_t digits = 0;
    for (; digits < host.size() && digits < 5 &&
           std::isxdigit(static_cast<unsigned char>(host[digits]));
         ++digits) {
      group = group * 16 + static_cast<unsigned>(std::stoi(host.substr(digits, 1), nullptr, 16));
    }
    if (digits == 0 || digits > 4 || digits >= host.size() || host[digits] != ':') return false;
    return (group & 0xfe00) == 0xfc00 || (group & 0xffc0) == 0xfe80;
  }
  // IPv4 in dotted decimal, four parts.
  unsigned parts[4];
  std::size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (at < host.size() && digits < 3 && host[at] >= '0' && host[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(host[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    parts[k] = value;
    if (k < 3) {
      if (at >= host.size() || host[at] != '.') return false;
      ++at;
    }
  }
  if (at != host.size()) return false;
  return parts[0] == 10 || (parts[0] == 172 && (parts[1] & 0xf0) == 16) ||
         (parts[0] == 192 && parts[1] == 168) || (parts[0] == 169 && parts[1] == 254);
}

std::string explain_reason(const std::string& reason, bool asks_for_local_network,
                           const std::string& host) {
  if (reason.rfind("No route to TarnVistrel's computer", 0) != 0) return reason;
  if (!asks_for_local_network || !on_local_network(host)) return reason;
  return reason +
         ". macOS keeps the host application off the local network: System Settings \u203a "
         "Privacy & Security \u203a Local Network \u203a allow the host application (the "
         "permission belongs to the host application, which starts this plugin, and covers all "
         "its plugins)";
}
