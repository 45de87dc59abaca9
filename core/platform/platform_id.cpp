#include "core/platform/platform_id.h"

#include <cctype>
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

bool is_uuid_text(const fbstring& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (dash_position ? c != '-' : !std::isxdigit(c)) return false;
  }
  return true;
}

}  // namespace

fbstring platform_uuid_from(const char* product_uuid_path, const char* machine_id_path) {
  fbstring product = first_line(product_uuid_path);
  if (is_uuid_text(product)) return product;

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

}  // namespace detail

}  // namespace platform
}  // namespace core
}  // namespace tarn
