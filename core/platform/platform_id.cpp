#include "core/platform/platform_id.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace tarn {
namespace core {
namespace platform {

namespace {

// First line of a small text file without surrounding blanks; "" when it cannot be read.
fbstring first_line(const char* path) {
  std::ifstream in(path);
  fbstring line;
  if (!in || !std::getline(in, line)) return {};
  const char* blanks = " \t\r\n";
  size_t begin = line.find_first_not_of(blanks);
  if (begin == fbstring::npos) return {};
  size_t end = line.find_last_not_of(blanks);
  return line.substr(begin, end - begin + 1);
}

bool all_hex(const fbstring& text) {
  for (unsigned char c : text) {
    if (!std::isxdigit(c)) return false;
  }
  return true;
}

}  // namespace

fbstring platform_uuid_from(const char* product_uuid_path, const char* machine_id_path) {
  fbstring product = first_line(product_uuid_path);
  if (detail::is_uuid_text(product)) return product;

  fbstring id = first_line(machine_id_path);
  if (id.size() != 32 || !all_hex(id)) return {};
  return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) +
         "-" + id.substr(20, 12);
}

namespace detail {

fbstring uuid_text(const unsigned char bytes[16]) {
  static const char digits[] = "0123456789ABCDEF";
  fbstring text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

bool is_uuid_text(const fbstring& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (dash_position ? c != '-' : !std::isxdigit(c)) return false;
  }
  return true;
}

fbstring smbios_system_uuid(const unsigned char* data, std::size_t size) {
  constexpr std::size_t kHeader = 8;
  if (data == nullptr || size < kHeader) return {};
  const unsigned major = data[1], minor = data[2];
  std::uint32_t length = 0;
  std::memcpy(&length, data + 4, 4);
  const std::size_t end = kHeader + std::min<std::size_t>(length, size - kHeader);
  std::size_t at = kHeader;
  while (at + 4 <= end) {
    const unsigned type = data[at], formatted = data[at + 1];
    if (formatted < 4 || at + formatted > end) return {};
    if (type == 1) {
      if (formatted < 8 + 16) return {};
      unsigned char id[16];
      std::memcpy(id, data + at + 8, 16);
      bool zeros = true, ones = true;
      for (unsigned char b : id) {
        zeros = zeros && b == 0x00;
        ones = ones && b == 0xFF;
      }
      if (zeros || ones) return {};
      if (major > 2 || (major == 2 && minor >= 6)) {
        std::swap(id[0], id[3]);
        std::swap(id[1], id[2]);
        std::swap(id[4], id[5]);
        std::swap(id[6], id[7]);
      }
      return uuid_text(id);
    }
    if (type == 127) return {};  // the end-of-table structure
    // The strings that follow the formatted part end with two zero bytes.
    std::size_t next = at + formatted;
    while (next + 1 < end && (data[next] != 0 || data[next + 1] != 0)) ++next;
    at = next + 2;
  }
  return {};
}

}  // namespace detail

}  // namespace platform
}  // namespace core
}  // namespace tarn
