#include "core/string_utils.h"

#include <utf8.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/finder.hpp>
#include <boost/algorithm/string/iter_find.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <regex>
#include <stdexcept>

namespace tarn::core::string_utils {

char string_buffer[kStringRingSize + kStringFmtLimit];
std::atomic<std::uint32_t> string_idx{0};

static_assert((std::uint64_t{1} << 32) % kStringRingSize == 0,
              "the counter must wrap at a multiple of the ring size");
static_assert(kStringRingMask + 1 == kStringRingSize, "mask and ring size disagree");

const char* string_fmt(const char* format, ...) {
  // Format first, then reserve exactly the bytes the advance rule counts with one atomic add:
  // concurrent callers can never write into each other's area.
  char local[kStringFmtLimit];
  local[0] = '\0';
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);

  const std::uint32_t advance =
      static_cast<std::uint32_t>(std::min<std::size_t>(static_cast<unsigned>(n), 1023)) + 1;
  if (n < 0) local[0] = '\0';  // the contents of `local` are unspecified after an error
  const std::size_t used = n < 0 ? 1 : advance;

  const std::uint32_t offset = string_idx.fetch_add(advance) & kStringRingMask;
  char* out = string_buffer + offset;
  std::memcpy(out, local, used);
  return out;
}

std::wstring string_to_wide(const fbstring& text) {
  std::wstring wide;
  wide.reserve(text.size());
  utf8::utf8to32(text.begin(), text.end(), std::back_inserter(wide));
  return wide;
}

fbstring wide_to_string(const std::wstring& wide) {
  fbstring text;
  text.reserve(wide.size());
  auto out = std::back_inserter(text);
  for (wchar_t c : wide) out = utf8::append(static_cast<std::uint32_t>(c), out);
  return text;
}

fbstring to_lower(const fbstring& text) { return boost::algorithm::to_lower_copy(text); }

fbstring to_upper(const fbstring& text) { return boost::algorithm::to_upper_copy(text); }

bool contains(const fbstring& text, const fbstring& needle) {
  return text.find(needle) != fbstring::npos;
}

bool starts_with(const fbstring& text, const fbstring& prefix) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const fbstring& text, const fbstring& suffix) {
  return suffix.size() <= text.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<fbstring> split(const fbstring& text, const fbstring& separator) {
  std::vector<fbstring> parts;
  boost::algorithm::iter_split(parts, text, boost::algorithm::first_finder(separator));
  return parts;
}

fbstring join(const std::vector<fbstring>& parts, const fbstring& separator) {
  if (parts.empty()) return {};
  std::size_t total = separator.size() * (parts.size() - 1);
  for (const fbstring& part : parts) total += part.size();
  fbstring text;
  text.reserve(total);
  text += parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    text += separator;
    text += parts[i];
  }
  return text;
}

fbstring bytes2str(const std::vector<std::uint8_t>& bytes) {
  fbstring text;
  text.reserve(bytes.size() + 2);
  text += "!!";
  text.append(bytes.begin(), bytes.end());
  return text;
}

std::vector<std::uint8_t> str2bytes(const fbstring& text) {
  if (text.size() < 2) throw std::length_error("str2bytes: text shorter than its marker");
  return std::vector<std::uint8_t>(text.begin() + 2, text.end());
}

fbstring load_file(const fbstring& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  fbstring contents;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) contents.append(chunk, got);
  // A read error (a folder, an I/O fault) gives the empty text, like a file that cannot be opened.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? fbstring() : contents;
}

bool save_file(const fbstring& contents, const fbstring& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
  // Buffered bytes reach the file only on close, so a full device shows up here.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

fbstring replace_all_copy(const fbstring& text, const fbstring& search,
                          const fbstring& replacement) {
  return boost::algorithm::replace_all_copy(text, search, replacement);
}

void replace_all(fbstring& text, const fbstring& search, const fbstring& replacement) {
  boost::algorithm::replace_all(text, search, replacement);
}

fbstring random_string(std::size_t length) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::mt19937 generator = [] {
    std::random_device device("/dev/urandom");
    return std::mt19937(device());
  }();
  static std::uniform_int_distribution<int> distribution(0, 61);

  fbstring text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) text += kAlphabet[distribution(generator)];
  return text;
}

bool is_email_valid(const char* address) {
  if (address == nullptr) return false;
  const std::regex pattern(R"((\w+)(\.|_|\+)?(\w*)@(\w+)(\.(\w+))+)", std::regex::ECMAScript);
  return std::regex_match(address, pattern);
}

fbstring escape_quotes(const fbstring& text) { return replace_all_copy(text, "'", "''"); }

}  // namespace tarn::core::string_utils
