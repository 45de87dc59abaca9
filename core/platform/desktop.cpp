#include "core/platform/desktop.h"

#include <utf8.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <memory>

#include "core/log.h"

namespace tarn {
namespace core {
namespace platform {
namespace {

bool is_url_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != 0;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

}  // namespace

bool looks_like_url(const std::string& text) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 128 || !is_url_char(c)) return false;
    if (c == '%' && (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

namespace detail {

std::string windows_quote_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote is a quote too: backslashes before it are doubled.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

bool windows_command_line(const std::vector<std::string>& argv, std::string* line) {
  if (argv.empty() || argv[0].empty() || argv[0].find('"') != std::string::npos) return false;
  std::string out;
  out = argv[0].find_first_of(" \t") == std::string::npos ? argv[0] : "\"" + argv[0] + "\"";
  for (std::size_t i = 1; i < argv.size(); ++i) out += " " + windows_quote_argument(argv[i]);
  *line = std::move(out);
  return true;
}

std::string windows_path_of_file_url(const std::string& url) {
  static const char kScheme[] = "file://";
  if (url.compare(0, sizeof kScheme - 1, kScheme) != 0) return {};
  std::string rest = url.substr(sizeof kScheme - 1);
  std::string decoded;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && is_hex(rest[i + 1]) && is_hex(rest[i + 2])) {
      const char c = static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      if (c == '\0') return {};
      decoded += c;
      i += 2;
    } else if (rest[i] == '%') {
      return {};
    } else {
      decoded += rest[i];
    }
  }
  if (decoded.empty() || !utf8::is_valid(decoded.begin(), decoded.end())) return {};
  std::string path;
  if (decoded[0] == '/') {
    // "file:///C:/x": the empty host, then "/C:/x", whose leading "/" is not part of the path.
    path = decoded.substr(1);
  } else {
    path = "//" + decoded;  // "file://host/share": a network share
  }
  if (path.empty()) return {};
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string forward_slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::vector<std::string> xdg_open_argv(const std::string& url) { return {"xdg-open", url}; }

std::vector<std::string> mac_open_argv(const std::string& url) { return {"/usr/bin/open", url}; }

std::string thread_name_prefix(const char* name, std::size_t max_bytes) {
  std::size_t len = std::strlen(name);
  if (len > max_bytes) {
    len = max_bytes;
    // Step back over continuation bytes so a multi-byte character is not cut in half.
    while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
  }
  return std::string(name, len);
}

void run_logged(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log()->error("run_in_main_thread: {}", e.what());
  } catch (...) {
    log()->error("run_in_main_thread: {}", "unknown exception");
  }
}

void* main_queue_job(std::function<void()> fn) { return new std::function<void()>(std::move(fn)); }

void run_main_queue_job(void* job) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(job));
  run_logged(*fn);
}

}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
