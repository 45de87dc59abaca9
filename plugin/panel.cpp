#include "plugin/panel.h"

#include <stdexcept>

#include "config/tq_enums.h"

namespace {

constexpr std::size_t kActionPrefixLength = sizeof("com.brightwick.tarnvistrel.channel") - 1;

// Longer texts than this in a request are not something the panel sends.
constexpr std::size_t kMaxText = 1024;

bool too_long(const nlohmann::json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() > kMaxText;
}

}  // namespace

int action_number(const std::string& action) {
  if (action.size() < kActionPrefixLength) return -1;
  try {
    return std::stoi(action.substr(kActionPrefixLength));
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
