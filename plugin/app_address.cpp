#include "plugin/app_address.h"

// inet_pton's header differs by system: it is the only system call here.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <nlohmann/json.hpp>

#include "config/FileUtils.h"
#include "core/fs.h"

namespace {

constexpr const char* kInvalid = "Address not valid: ";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string AppAddress::uri_host() const {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

const char* AppAddress::source_text() const {
  switch (source) {
    case Source::file:
      return "file";
    case Source::plugin:
      return "plugin";
    case Source::none:
      return "none";
    case Source::fallback:
      break;
  }
  return "default";
}

std::optional<std::string> normalize_host(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  std::string host = text.substr(first, last - first);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // A DNS name has at most 253 characters; an IPv6 address with a zone stays well below that.
  if (host.empty() || host.size() > 253) return std::nullopt;
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
    switch (c) {
      case '/':
      case '?':
      case '#':
      case '@':
      case '[':
      case ']':
        return std::nullopt;
      default:
        break;
    }
  }
  if (host.find(':') != std::string::npos) {
    // Only an IPv6 address holds a colon (a zone after '%' names an interface).
    const std::string address = host.substr(0, host.find('%'));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return std::nullopt;
  }
  return host;
}

std::optional<int> parse_port(const nlohmann::json& value) {
  long long port = 0;
  if (value.is_number_integer()) {
    port = value.get<long long>();
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 5) return std::nullopt;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
  } else {
    return std::nullopt;
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<int>(port);
}

std::string quote_value(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AppAddress address_from_file(const std::string& ip, int port, const std::string& file) {
  AppAddress address;
  address.source = file.empty() ? AppAddress::Source::fallback : AppAddress::Source::file;
  address.file = file;
  address.port = port;
  const std::string where = file.empty() ? " in TarnVistrel's defaults"
                                         : " in TarnVistrel's settings file (" + file + ")";
  const std::optional<std::string> host = normalize_host(ip);
  address.host = host ? *host : ip;
  if (!host) {
    address.invalid = kInvalid + std::string("streamdeck_ip ") + quote_value(ip) + where;
  } else if (port < 1 || port > 65535) {
    address.invalid =
        kInvalid + std::string("streamdeck_port ") + quote_value(std::to_string(port)) + where;
  }
  return address;
}

AddressOverride read_override(const nlohmann::json& settings) {
  AddressOverride result;
  if (!settings.is_object()) return result;
  const auto address = settings.find(kAddressKey);
  const auto port = settings.find(kPortKey);
  const bool has_address = address != settings.end();
  const bool has_port = port != settings.end();
  if (!has_address && !has_port) return result;

  const std::string where = " in this plugin's settings";
  result.kind = AddressOverride::Kind::invalid;
  if (!has_address || !has_port) {
    result.problem =
        kInvalid + std::string(has_address ? kPortKey : kAddressKey) + " missing" + where;
    return result;
  }
  std::optional<std::string> host;
  if (address->is_string()) host = normalize_host(address->get_ref<const std::string&>());
  if (!host) {
    result.problem = kInvalid + std::string(kAddressKey) + " " + quote_value(*address) + where;
    return result;
  }
  const std::optional<int> number = parse_port(*port);
  if (!number) {
    result.problem = kInvalid + std::string(kPortKey) + " " + quote_value(*port) + where;
    return result;
  }
  result.kind = AddressOverride::Kind::valid;
  result.address.host = *host;
  result.address.port = *number;
  result.address.source = AppAddress::Source::plugin;
  return result;
}

AppAddress no_address() {
  AppAddress address;
  address.source = AppAddress::Source::none;
  address.port = kDefaultPort;
  address.invalid = kNoAddress;
  return address;
}

std::string settings_file_in_use() {
  const std::string current = tq::FileUtils::get_tarn_vistrel_config_path();
  try {
    if (tarn::fs::exists(current)) return current;
  } catch (const std::exception&) {
  }
  return tq::FileUtils::find_previous_tarn_vistrel_config_path();
}
