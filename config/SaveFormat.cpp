#include "config/SaveFormat.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <random>

#include "config/FileSave.h"

namespace tq::save_format {
namespace {

constexpr const char* kTempInfix = ".tmp-";
constexpr std::size_t kTempRandomLength = 12;

const std::string_view kMagic("\0tq-save-record\n", kMagicSize);
const std::string_view kFooterMagic("\0tq-end\n", 8);
constexpr std::size_t kFooterHashed = 40;  // the footer's bytes its own hash covers

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_u64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

}  // namespace

tarn::fbstring temp_file_name(const tarn::fbstring& name, std::uint32_t pid) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  tarn::fbstring suffix(kTempRandomLength, '\0');
  for (char& c : suffix) c = kAlphabet[generator() % (sizeof(kAlphabet) - 1)];
  return name + kTempInfix + std::to_string(pid) + "-" + suffix;
}

std::uint32_t temp_file_pid(const std::string& name, const tarn::fbstring& base) {
  const std::string head = base + kTempInfix;
  if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) return 0;
  std::size_t i = head.size();
  long long pid = 0;
  const std::size_t digits_start = i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1LL << 31)) {
    pid = pid * 10 + (name[i] - '0');
    ++i;
  }
  if (i == digits_start || i >= name.size() - 1 || name[i] != '-' || pid <= 0 ||
      pid >= (1LL << 31)) {
    return 0;
  }
  for (++i; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return 0;
  }
  return static_cast<std::uint32_t>(pid);
}

std::pair<tarn::fbstring, tarn::fbstring> split_folder(const tarn::fbstring& path,
                                                       const char* separators) {
  const auto slash = path.find_last_of(separators);
  if (slash == tarn::fbstring::npos) return {".", path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

tarn::fbstring journal_path(const tarn::fbstring& path) { return path + ".journal"; }

std::string encode_record(std::uint64_t start, std::uint64_t clear_of, std::string_view content) {
  const std::uint64_t offset = std::max<std::uint64_t>(start + kMagicSize, clear_of);
  std::string record(kMagic);
  record.resize(static_cast<std::size_t>(offset - start), '\0');
  record.append(content);
  std::string footer(kFooterMagic);
  put_u64(footer, start);
  put_u64(footer, offset);
  put_u64(footer, content.size());
  put_u64(footer, fnv1a(content));
  put_u64(footer, fnv1a(std::string_view(footer).substr(0, kFooterHashed)));
  return record + footer;
}

Found classify(std::string_view bytes) {
  Found found;
  found.content = bytes;
  if (bytes.size() >= kFooterSize) {
    const std::string_view footer = bytes.substr(bytes.size() - kFooterSize);
    if (footer.substr(0, kFooterMagic.size()) == kFooterMagic &&
        get_u64(footer, kFooterHashed) == fnv1a(footer.substr(0, kFooterHashed))) {
      const std::uint64_t start = get_u64(footer, 8);
      const std::uint64_t offset = get_u64(footer, 16);
      const std::uint64_t length = get_u64(footer, 24);
      // Each bound checked on its own, so that no sum of hostile values can overflow.
      const std::uint64_t room = bytes.size() - kFooterSize;
      if (offset <= room && length == room - offset && start <= offset &&
          offset - start >= kMagicSize) {
        const std::string_view content = bytes.substr(static_cast<std::size_t>(offset));
        const std::string_view carried = content.substr(0, static_cast<std::size_t>(length));
        if (fnv1a(carried) == get_u64(footer, 32)) {
          found.kind = Found::Kind::complete;
          found.content = carried;
          found.start = start;
          return found;
        }
      }
    }
  }
  // Without a whole record, the bytes from the first NUL on must be the start of one: kMagic, or
  // as much of it as the kill let through, then anything (padding, content, part of a footer).
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos) return found;
  const std::string_view tail = bytes.substr(nul);
  if (tail.substr(0, kMagicSize) != kMagic.substr(0, std::min(tail.size(), kMagicSize))) {
    return found;
  }
  found.kind = Found::Kind::partial;
  found.content = bytes.substr(0, nul);
  found.start = nul;
  return found;
}

}  // namespace tq::save_format

namespace tq::file_save {
namespace {
std::atomic<bool> g_repair_on_read{true};
}  // namespace

void set_repair_on_read(bool allowed) { g_repair_on_read.store(allowed); }
bool repair_on_read() { return g_repair_on_read.load(); }

}  // namespace tq::file_save
