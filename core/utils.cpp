#include "core/utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <ctime>
#include <iomanip>
#include <limits>
#include <mutex>
#include <sstream>

#include "core/fs.h"
#include "core/platform/clock.h"
#include "core/platform/durable_sync.h"
#include "core/platform/home.h"
#include "core/platform/platform_id.h"
#include "core/string_utils.h"

namespace tarn {
namespace core {

uint32_t port_value() {
  // Both the current main-port constant and the older master-port constant of the registry
  // interface are the null port.
  return 0;
}

namespace utils {

namespace {

constexpr const char* kDesktopSuffix = "/Desktop";
constexpr const char* kAppDataSuffix = "/Library/Application Support/";
constexpr const char* kSandboxMarker = "Library/Containers/";
constexpr const char* kReplacedFolder = "Application Support";
constexpr const char* kContainerFull =
    "Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/Application Support/";
constexpr const char* kContainerFree =
    "Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/Application Support/";
constexpr const char* kContainerAffi =
    "Containers/com.seriflabs.affinityphoto/Data/Library/Application Support/";
constexpr const char* kTempNameModel = "%%%%-%%%%-%%%%-%%%%";
constexpr const char* kPlatformPrefix = "MAC-";
constexpr const char* kFractionFormat = "%H:%M:%S.%f";

fbstring sandbox_folder(const char* container, const fbstring& name) {
  return string_utils::replace_all_copy(get_app_data_dir(), kReplacedFolder,
                                        fs::combine(container, name));
}

// Formats the local time of `when` into a buffer of exactly `size` bytes (the expected text and
// its terminator); "" when the conversion fails or the text does not fit.
fbstring format_local(std::time_t when, const char* format, size_t size) {
  std::tm parts{};
  if (!platform::local_time(when, &parts)) return {};
  char buffer[32];
  size_t written = std::strftime(buffer, size, format, &parts);
  return fbstring(buffer, written);
}

std::time_t to_time(system_timepoint point) { return std::chrono::system_clock::to_time_t(point); }

constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

uint8_t scramble_shift(size_t position) { return static_cast<uint8_t>(0x5Bu + 0x1Fu * position); }

}  // namespace

fbstring get_home_dir() { return platform::home_dir(); }

fbstring get_desktop_dir() {
  fbstring home = get_home_dir();
  return home.empty() ? fbstring() : home + kDesktopSuffix;
}

fbstring get_app_data_dir() {
  fbstring home = get_home_dir();
  return home.empty() ? fbstring() : home + kAppDataSuffix;
}

bool are_we_sandboxed() { return get_home_dir().find(kSandboxMarker) != fbstring::npos; }

fbstring get_app_data_sandbox_full(const fbstring& name) {
  return sandbox_folder(kContainerFull, name);
}

fbstring get_app_data_sandbox_free(const fbstring& name) {
  return sandbox_folder(kContainerFree, name);
}

fbstring get_app_data_sandbox_affi(const fbstring& name) {
  return sandbox_folder(kContainerAffi, name);
}

bool file_exists(const fbstring& path) {
  int fd = platform::open_for_reading(path.c_str());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

fbstring make_path(const fbvector<fbstring>& parts) {
  fbstring path;
  for (const fbstring& part : parts) path = fs::combine(path, part);
  return path;
}

int32_t read_file(const char* path, fbvector<uint8_t>& bytes) {
  constexpr size_t kMaxSize = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  int fd = platform::open_for_reading(path);
  if (fd < 0) return 0;

  // Read everything before touching `bytes`, so a failure part way leaves it as it was.
  fbvector<uint8_t> content;
  bool ok = true;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ok = false;
  } else if (S_ISREG(info.st_mode) && info.st_size > 0 &&
             static_cast<uint64_t>(info.st_size) <= kMaxSize) {
    content.reserve(static_cast<size_t>(info.st_size));
  }
  uint8_t chunk[64 * 1024];
  while (ok) {
    ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else if (content.size() + static_cast<size_t>(got) > kMaxSize) {
      ok = false;
    } else {
      content.insert(content.end(), chunk, chunk + got);
    }
  }
  ::close(fd);
  if (!ok) return 0;

  bytes.insert(bytes.begin(), content.begin(), content.end());
  return static_cast<int32_t>(content.size());
}

fbstring temp_filename() {
  return fs::combine(fs::get_temp_dir(), boost::filesystem::unique_path(kTempNameModel).string());
}

fbstring new_guid() {
  static std::mutex generator_mutex;
  std::lock_guard<std::mutex> lock(generator_mutex);
  static boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

fbstring human_size(uint64_t bytes) {
  static const char* const kSuffixes[] = {"B", "KB", "MB", "GB", "TB"};
  size_t index;
  double value;
  if (bytes <= 1024) {
    index = 0;
    value = static_cast<double>(bytes);
  } else if (bytes < (uint64_t{1} << 20)) {
    index = 1;
    value = static_cast<double>(bytes) / 1024.0;
  } else if (bytes < (uint64_t{1} << 30)) {
    index = 2;
    value = static_cast<double>(bytes >> 10) / 1024.0;
  } else if ((bytes >> 40) == 0) {
    index = 3;
    value = static_cast<double>(bytes >> 20) / 1024.0;
  } else {
    index = 4;
    value = static_cast<double>(bytes >> 30) / 1024.0;
  }
  return fbstring(string_utils::string_fmt("%.02lf %s", value, kSuffixes[index]));
}

fbstring url_encode(const fbstring& text) {
  static const char kHex[] = "0123456789ABCDEF";
  fbstring out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

fbstring escape_email(const fbstring& text) {
  return string_utils::replace_all_copy(text, "+", "%2B");
}

void encode_str(const fbstring& text, uint8_t* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    out[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) + scramble_shift(i));
  }
}

fbstring decode_str(const uint8_t* data, size_t length) {
  fbstring text(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(static_cast<uint8_t>(data[i] - scramble_shift(i)));
  }
  return text;
}

fbstring get_timestamp() { return get_timestamp(std::chrono::system_clock::now()); }
fbstring get_timestamp(system_timepoint now) { return format_local(to_time(now), "%Y-%m-%d", 11); }

fbstring get_year_str() { return get_year_str(std::chrono::system_clock::now()); }
fbstring get_year_str(system_timepoint now) { return format_local(to_time(now), "%Y", 5); }

fbstring get_future_timestamp(int32_t days) {
  return get_future_timestamp(days, std::chrono::system_clock::now());
}
fbstring get_future_timestamp(int32_t days, system_timepoint now) {
  // Whole seconds in time_t: days * 24 h in the clock's own nanoseconds would overflow for
  // distances of a few centuries.
  return format_local(to_time(now) + static_cast<std::time_t>(days) * kSecondsPerDay, "%Y-%m-%d",
                      11);
}

fbstring get_past_timestamp(int32_t days) {
  return get_past_timestamp(days, std::chrono::system_clock::now());
}
fbstring get_past_timestamp(int32_t days, system_timepoint now) {
  return format_local(to_time(now) - static_cast<std::time_t>(days) * kSecondsPerDay, "%Y-%m-%d",
                      11);
}

fbstring get_timestamp_with_time() {
  return get_timestamp_with_time(std::chrono::system_clock::now());
}
fbstring get_timestamp_with_time(system_timepoint now) {
  return format_local(to_time(now), "%Y-%m-%d-%H%M%S", 18);
}

fbstring get_timestamp_only_time() {
  return get_timestamp_only_time(std::chrono::system_clock::now());
}
fbstring get_timestamp_only_time(system_timepoint now) {
  return format_local(to_time(now), "%H:%M:%S", 9);
}

system_timepoint string_to_timepoint(const fbstring& text) {
  std::tm parts{};
  std::istringstream in(text);
  in >> std::get_time(&parts, "%Y-%m-%d");
  parts.tm_isdst = 0;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

fbstring timepoint_to_string(micro_timepoint point, const fbstring& format) {
  // Floor, not truncation, so an instant before 1970 still has its fraction after its second.
  auto whole = std::chrono::floor<std::chrono::seconds>(point);
  std::time_t seconds = static_cast<std::time_t>(whole.time_since_epoch().count());
  std::tm parts{};
  if (!platform::utc_time(seconds, &parts)) return {};

  std::ostringstream out;
  if (format == kFractionFormat) {
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(point - whole).count();
    out << std::put_time(&parts, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << millis;
  } else {
    out << std::put_time(&parts, format.c_str());
  }
  return out.str();
}

bool init_clock() { return true; }

double get_wall_clock() { return static_cast<double>(platform::uptime_raw_ns()) / 1000000000.0; }

fbstring get_platform_uuid() {
  fbstring id = platform::platform_uuid();
  if (id.empty()) return {};
  for (char& c : id) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return kPlatformPrefix + id;
}

}  // namespace utils
}  // namespace core
}  // namespace tarn
