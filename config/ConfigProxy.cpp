#include "config/ConfigProxy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/FileUtils.h"
#include "core/base64.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/platform/durable_sync.h"
#include "core/utils.h"

namespace tq {

namespace pt = boost::property_tree;
using tarn::core::platform::durable_sync;

bool ConfigProxy::s_loaded = false;

namespace {

constexpr const char* kAppName = "TarnVistrel";

// A real configuration file nests three levels deep (root, scope array, scope object). The
// parser recurses once per level without a limit, so a hostile or corrupt file could exhaust the
// stack; anything deeper than this is rejected like a syntax error before parsing.
constexpr int kMaxNesting = 64;

// Identifier texts of the stored enumerations.
template <class E>
const char* enum_text(E value) {
  return enum_to_str(value);
}
const char* enum_text(tarn::core::LogLevel value) { return tarn::core::LogLevel_to_str(value); }

template <class E>
bool enum_parse(const char* text, E& value) {
  return enum_from_str(text, value);
}
bool enum_parse(const char* text, tarn::core::LogLevel& value) {
  return tarn::core::LogLevel_from_str(text, value);
}

template <class T>
inline constexpr bool kIsScalar =
    std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, Colour> ||
    std::is_same_v<T, float> || std::is_same_v<T, tarn::fbstring>;

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

// True when `text` nests arrays and objects deeper than kMaxNesting (brackets inside strings do
// not count).
bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;  // never below zero: stray closers cannot buy room for deeper nesting later
    }
  }
  return false;
}

// Parses the JSON file `path`. Throws pt::json_parser_error naming the file (and the line of a
// syntax error) when it cannot be opened, nests too deep or is not valid JSON.
pt::ptree parse_file(const tarn::fbstring& path) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in) throw pt::json_parser_error("cannot open file", path, 0);
  std::string text;
  try {
    // The stream reports a failed read (a folder, an I/O error) by throwing from its buffer.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    throw pt::json_parser_error(std::string("cannot read file (") + e.what() + ")", path, 0);
  }
  if (in.bad()) throw pt::json_parser_error("cannot read file", path, 0);
  if (nests_too_deep(text)) throw pt::json_parser_error("nesting too deep", path, 0);

  std::istringstream stream(text);
  pt::ptree tree;
  try {
    pt::read_json(stream, tree);
  } catch (const pt::json_parser_error& e) {
    throw pt::json_parser_error(e.message(), path, e.line());
  }
  return tree;
}

// A scalar: the member's text by the stream conversion of its type, or the default when the
// member is absent or does not convert.
template <class T>
void read_scalar(spdlog::logger& log, const pt::ptree& tree, const char* key, T& field,
                 const T& default_value) {
  try {
    if constexpr (std::is_same_v<T, Colour>) {
      // The stream conversion would take "-1" as 4294967295; a negative colour is out of range.
      const auto text = tree.get_optional<std::string>(key);
      const auto first = text ? text->find_first_not_of(" \t\n\v\f\r") : std::string::npos;
      field = first != std::string::npos && (*text)[first] == '-' ? default_value
                                                                  : tree.get<T>(key, default_value);
    } else {
      field = tree.get<T>(key, default_value);
    }
    log.trace("Loaded {} = {}", key, field);
  } catch (const std::exception& e) {
    log.error("Error loading field: {}, {}", key, e.what());
  }
}

// An enumeration: the member's identifier text (the default's when absent); an unknown text
// leaves the field as it is.
template <class E>
void read_enum(spdlog::logger& log, const pt::ptree& tree, const char* key, E& field,
               const E& default_value) {
  try {
    const std::string text = tree.get<std::string>(key, enum_text(default_value));
    if (enum_parse(text.c_str(), field)) {
      log.trace("Loaded {} = {}", key, enum_text(field));
    } else {
      log.error("Wrong configuration option for field {} = {}", key, text);
    }
  } catch (const std::exception& e) {
    log.error("Error loading enum field: {}, {}", key, e.what());
  }
}

void read_buffer(spdlog::logger& log, const pt::ptree& tree, const char* key, ByteBuffer& field) {
  try {
    const std::string text = tree.get<std::string>(key);
    field = tarn::core::base64::decode(text);
    log.trace("Loaded {} = {}", key, text);
  } catch (const std::exception& e) {
    log.error("Error loading field: {}, {}", key, e.what());
  }
}

// Every direct child sets the entry of its name; entries already in the map stay.
void merge_map(const pt::ptree& node, SettingsMap& map) {
  for (const auto& child : node) map.insert_or_assign(child.first, child.second.data());
}

void read_map(spdlog::logger& log, const pt::ptree& tree, const char* key, SettingsMap& field) {
  try {
    merge_map(tree.get_child(key), field);
    log.trace("Loaded {}", key);
  } catch (const std::exception& e) {
    log.error("Error loading field: {}, {}", key, e.what());
  }
}

// The elements become scopes 0, 1, 2... in file order; an element without members (an empty
// scope, or a plain value) is skipped and takes no number.
void read_scopes(spdlog::logger& log, const pt::ptree& tree, const char* key,
                 ScopeSettings& field) {
  try {
    std::int32_t scope = 0;
    for (const auto& element : tree.get_child(key)) {
      if (element.second.empty()) continue;
      merge_map(element.second, field[scope]);
      ++scope;
    }
    log.trace("Loaded {}", key);
  } catch (const std::exception& e) {
    log.error("Error loading field: {}, {}", key, e.what());
  }
}

template <class T>
void read_setting(spdlog::logger& log, const pt::ptree& tree, const char* key, T& field,
                  const T& default_value) {
  if constexpr (std::is_enum_v<T>) {
    read_enum(log, tree, key, field, default_value);
  } else if constexpr (std::is_same_v<T, ByteBuffer>) {
    read_buffer(log, tree, key, field);
  } else if constexpr (std::is_same_v<T, SettingsMap>) {
    read_map(log, tree, key, field);
  } else if constexpr (std::is_same_v<T, ScopeSettings>) {
    read_scopes(log, tree, key, field);
  } else {
    static_assert(kIsScalar<T>, "a setting of an unknown kind");
    read_scalar(log, tree, key, field, default_value);
  }
}

// An existence test that fails (no rights, say) counts as a missing file.
bool exists_quietly(const tarn::fbstring& path) {
  try {
    return tarn::fs::exists(path);
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

template <class T>
std::string scalar_text(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, float>) {
    std::ostringstream out;
    out.precision(9);
    out << value;
    return out.str();
  } else if constexpr (std::is_same_v<T, tarn::fbstring>) {
    return value;
  } else {
    return std::to_string(value);
  }
}

// An object with one member per entry. The entry's key is the member's name as it is: a "." in
// it is not a path separator. No entries give an empty member.
pt::ptree map_tree(const SettingsMap& map) {
  pt::ptree node;
  for (const auto& [name, text] : map) node.push_back(pt::ptree::value_type(name, pt::ptree(text)));
  return node;
}

template <class T>
void write_setting(spdlog::logger& log, pt::ptree& root, const char* key, const T& value) {
  if constexpr (std::is_same_v<T, SettingsMap>) {
    root.push_back(pt::ptree::value_type(key, map_tree(value)));
    log.trace("Saved {}", key);
  } else if constexpr (std::is_same_v<T, ScopeSettings>) {
    // An array: elements have empty names. The scope numbers are not kept.
    pt::ptree scopes;
    for (const auto& [scope, map] : value)
      scopes.push_back(pt::ptree::value_type("", map_tree(map)));
    root.push_back(pt::ptree::value_type(key, std::move(scopes)));
    log.trace("Saved {}", key);
  } else {
    std::string text;
    if constexpr (std::is_enum_v<T>) {
      text = enum_text(value);
    } else if constexpr (std::is_same_v<T, ByteBuffer>) {
      text = tarn::core::base64::encode(value.data(), value.size());
    } else {
      static_assert(kIsScalar<T>, "a setting of an unknown kind");
      text = scalar_text(value);
    }
    root.push_back(pt::ptree::value_type(key, pt::ptree(text)));
    log.trace("Saved {} = {}", key, text);
  }
}

[[noreturn]] void throw_file_error(const char* what, const tarn::fbstring& path, int error) {
  throw pt::json_parser_error(std::string(what) + " (" + std::strerror(error) + ")", path, 0);
}

// Writes all of `data` at `offset` of `fd`; false with errno set when a write fails. A short
// write goes on where it stopped. `written_end` grows with every byte that reached the file.
bool pwrite_all(int fd, const char* data, std::size_t size, off_t offset, off_t& written_end) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;  // no progress and no reason given: do not loop forever
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
    if (offset > written_end) written_end = offset;
  }
  return true;
}

// Owns a descriptor opened for writing and, when `remove_path` is not empty, the file to remove
// unless released (a temporary file that must not outlive a failed save).
class OutputFile {
 public:
  OutputFile(int fd, tarn::fbstring remove_path)
      : m_fd(fd), m_remove_path(std::move(remove_path)) {}
  ~OutputFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_remove_path.empty()) ::unlink(m_remove_path.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all of `content`, makes it durable and closes the descriptor; throws "write error"
  // naming `path` when any step fails (a failing close included: it may report a lost write).
  void write_all(const std::string& content, const tarn::fbstring& path) {
    off_t written_end = 0;
    if (!pwrite_all(m_fd, content.data(), content.size(), 0, written_end)) {
      throw_file_error("write error", path, errno);
    }
    if (durable_sync(m_fd) != 0) throw_file_error("write error", path, errno);
    const int result = ::close(m_fd);
    m_fd = -1;
    if (result != 0) throw_file_error("write error", path, errno);
  }
  void release() { m_remove_path.clear(); }
  // Closes the descriptor and removes the file now: a temporary file that is not needed after all.
  void discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_remove_path.empty()) ::unlink(m_remove_path.c_str());
    m_remove_path.clear();
  }

 private:
  int m_fd;
  tarn::fbstring m_remove_path;
};

// The file that opening `path` for writing would reach: `path` itself unless it is a symbolic
// link, else the end of its chain of links, whether that end exists or not (opening through a
// dangling link creates its target). A relative link is taken from the folder of the link.
// Throws "cannot open file" (too many levels of links) for a loop.
tarn::fbstring link_destination(const tarn::fbstring& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
  tarn::fbstring current = path;
  for (int links = 0;; ++links) {
    struct stat info {};
    // Anything that cannot be examined is left for the open to report.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    if (links == kMaxLinks) throw_file_error("cannot open file", path, ELOOP);
    // The link may have been replaced by a longer one since lstat: a result that fills the
    // buffer may be cut short, so it is read again into a larger one.
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
    ssize_t length;
    while ((length = ::readlink(current.c_str(), target.data(), target.size())) >= 0 &&
           static_cast<std::size_t>(length) == target.size()) {
      target.resize(target.size() * 2);
    }
    if (length < 0) return current;
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) return current;
    if (target[0] != '/') {
      const auto slash = current.rfind('/');
      if (slash != tarn::fbstring::npos) target = current.substr(0, slash + 1) + target;
    }
    current = std::move(target);
  }
}

// The folder part of `path` ("." for a bare name) and the name in it.
std::pair<tarn::fbstring, tarn::fbstring> split_folder(const tarn::fbstring& path) {
  const auto slash = path.rfind('/');
  if (slash == tarn::fbstring::npos) return {".", path};
  return {slash == 0 ? tarn::fbstring("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Temporary files are named "<name>.tmp-<pid>-<12 random letters and digits>": the pid tells a
// later save whether the process that made one is gone, the random part makes the name
// impossible to plant in advance.
constexpr const char* kTempInfix = ".tmp-";
constexpr std::size_t kTempRandomLength = 12;

tarn::fbstring random_suffix() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  tarn::fbstring suffix(kTempRandomLength, '\0');
  for (char& c : suffix) c = kAlphabet[generator() % (sizeof(kAlphabet) - 1)];
  return suffix;
}

// The pid in `name` when it is a temporary file of the file `base` (any random part, or the
// counter of earlier versions), else 0.
pid_t temp_file_pid(const std::string& name, const tarn::fbstring& base) {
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
  return static_cast<pid_t>(pid);
}

// How long a temporary file must have stayed unchanged before a save may take it for one a killed
// save left. Its pid alone does not tell: a writer on another machine sharing the folder (a
// network home folder) or in another pid namespace has a pid this machine does not know.
constexpr time_t kStaleAfterSeconds = 10 * 60;

// Removes the temporary files of `base` in `folder` that a save killed part-way left behind:
// regular files whose process does not exist here and that have not changed for
// kStaleAfterSeconds (a time in the future counts as just changed). Anything else stays; failures
// are ignored (the next save tries again).
void remove_stale_temp_files(const tarn::fbstring& folder, const tarn::fbstring& base) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const pid_t pid = temp_file_pid(name, base);
    if (pid == 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to tell
    stale.push_back(name);
  }
  ::closedir(dir);
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  const time_t now = ::time(nullptr);
  for (const std::string& name : stale) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        now - info.st_mtime >= kStaleAfterSeconds) {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  ::close(dir_fd);
}

// Makes a rename in `folder` durable. A failure is logged, not thrown: the file already holds the
// new content, and reporting the save as failed would wrongly tell that the old one stays.
void sync_folder(const tarn::fbstring& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // A file system that cannot sync a folder says EINVAL: there is nothing more to do there.
    if (durable_sync(fd) != 0 && errno != EINVAL) error = errno;
    ::close(fd);
  }
  if (error != 0) {
    tarn::core::log()->warn("Utils::save_config_in cannot sync folder {} ({})", folder,
                            std::strerror(error));
  }
}

// Writes `content` over the existing file `path` itself, for a file whose folder takes no
// temporary file. The old content is read first and kept: when writing, syncing or closing
// fails, the old bytes are written back and the file cut to its old length, so the file is as it
// was; the save then fails with the error, and names the restoring's own error when that fails
// too. Only a crash in the middle can leave a mix of old and new bytes.
void overwrite_in_place(const tarn::fbstring& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw_file_error("cannot open file", path, errno);
  std::string old;
  {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(old.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        ::close(fd);
        throw_file_error("cannot open file", path, error);
      }
      if (got == 0) break;
      old.append(buffer, static_cast<std::size_t>(got));
    }
  }

  off_t written_end = 0;  // bytes from here on were never overwritten...
  bool cut = false;       // ...unless the file was cut to the new length
  int error = 0;
  if (!pwrite_all(fd, content.data(), content.size(), 0, written_end)) {
    error = errno;
  } else {
    cut = content.size() < old.size();
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0 || durable_sync(fd) != 0) {
      error = errno;
    } else {
      const int result = ::close(fd);
      fd = -1;
      if (result == 0) return;
      error = errno;
    }
  }

  // Put the old bytes back (those that may have changed), then the old length.
  int restore_error = 0;
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    restore_error = errno;
  } else {
    const std::size_t changed =
        cut ? old.size() : std::min(old.size(), static_cast<std::size_t>(written_end));
    off_t restored_end = 0;
    if (!pwrite_all(fd, old.data(), changed, 0, restored_end) ||
        ::ftruncate(fd, static_cast<off_t>(old.size())) != 0 || durable_sync(fd) != 0) {
      restore_error = errno;
    }
    if (::close(fd) != 0 && restore_error == 0) restore_error = errno;
  }
  if (restore_error != 0) {
    throw pt::json_parser_error(std::string("write error (") + std::strerror(error) +
                                    "); the previous content could not be restored (" +
                                    std::strerror(restore_error) + ")",
                                path, 0);
  }
  throw_file_error("write error", path, error);
}

// True when a new file made by this process may be given `previous`'s owner and group: as root,
// or as its owner when its group is one of ours (the only groups an owner may give a file).
bool may_keep_owner(const struct stat& previous) {
  const uid_t uid = ::geteuid();
  if (uid == 0) return true;
  if (previous.st_uid != uid) return false;
  if (previous.st_gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 &&
         std::find(groups.begin(), groups.begin() + got, previous.st_gid) != groups.begin() + got;
}

// Opens a new temporary file next to `path` under a name nobody could have planted: created
// here (O_EXCL), never an existing file or link. Returns the descriptor and sets `temp_path`;
// -1 with errno set when the folder refuses.
int open_temp_file(const tarn::fbstring& path, tarn::fbstring& temp_path) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp_path = path + kTempInfix + std::to_string(::getpid()) + "-" + random_suffix();
    const int fd =
        ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Replaces the file `path` by `content`: writes a temporary file in the same folder, makes it
// durable, then renames it over `path` and syncs the folder. On any failure before the rename
// the previous file stays as it was (content, permissions, owner) and the temporary file is
// removed. The parent folder is not created. A file reached through symbolic links is replaced
// where the links end (created there when missing); the links stay. An existing file is
// overwritten in place instead where replacing it would change it for its other users: when its
// folder takes no new file from us, when it has more than one link (hard links would part), and
// when its owner and group cannot both be passed on (a file of another user, say, that its group
// may write). The same inode then keeps its owner, group, links, ACLs and extended attributes.
void replace_file(const tarn::fbstring& requested_path, const std::string& content) {
  if (requested_path.empty()) throw pt::json_parser_error("cannot open file", requested_path, 0);
  const tarn::fbstring path = link_destination(requested_path);
  const auto [folder, base] = split_folder(path);

  // Keep the permissions and owner of the file being replaced; a new file gets the usual
  // 0666 & ~umask. Only a file that is not there is new: when it cannot be examined, its
  // permissions cannot be kept, so the save stops.
  struct stat previous {};
  const bool had_previous = ::stat(path.c_str(), &previous) == 0;
  if (!had_previous && errno != ENOENT) throw_file_error("cannot open file", path, errno);
  // A file we may not write (made read-only by its owner, say) stays as it is, as when opening it
  // for writing fails: the rename below needs only the folder's permission and would replace it.
  if (had_previous && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    throw_file_error("cannot open file", path, errno);
  }

  remove_stale_temp_files(folder, base);

  if (had_previous && (previous.st_nlink > 1 || !may_keep_owner(previous))) {
    overwrite_in_place(path, content);
    return;
  }

  tarn::fbstring temp_path;
  const int fd = open_temp_file(path, temp_path);
  if (fd < 0) {
    const int error = errno;
    // Only the folder refuses: opening the file for writing would succeed, so do that.
    if (had_previous && (error == EACCES || error == EPERM)) {
      overwrite_in_place(path, content);
      return;
    }
    throw_file_error("cannot open file", path, error);
  }
  OutputFile temp(fd, temp_path);
  if (had_previous) {
    // The owner first: changing it may clear the set-user and set-group bits that fchmod sets.
    // Where the right to give the file away is missing after all (EPERM: a file system or
    // namespace that refuses even root), the file is written in place rather than taken over.
    struct stat made {};
    if (::fstat(fd, &made) != 0) throw_file_error("cannot replace file", path, errno);
    if ((made.st_uid != previous.st_uid || made.st_gid != previous.st_gid) &&
        ::fchown(fd, previous.st_uid, previous.st_gid) != 0) {
      if (errno != EPERM) throw_file_error("cannot replace file", path, errno);
      temp.discard();
      overwrite_in_place(path, content);
      return;
    }
    if (::fchmod(fd, previous.st_mode & 07777) != 0) {
      throw_file_error("cannot replace file", path, errno);
    }
  }
  temp.write_all(content, path);
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    throw_file_error("cannot replace file", path, errno);
  }
  temp.release();
  sync_folder(folder);
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Reading
// -----------------------------------------------------------------------------------------------

TqConfig ConfigProxy::read_config(const tarn::fbstring& /*name*/) {
  static TqConfig result;
  static const TqConfig defaults;
  const auto logger = tarn::core::log();
  spdlog::logger& log = *logger;

  try {
    tarn::fbstring path = FileUtils::get_tarn_vistrel_config_path();
    if (!exists_quietly(path)) {
      path = FileUtils::find_previous_tarn_vistrel_config_path();
      if (!exists_quietly(path)) return result;
      // Take the earlier version's window layout over along with its settings.
      const tarn::fbstring layout = FileUtils::get_tarn_vistrel_imgui_ini_path();
      if (!exists_quietly(layout)) {
        tarn::fs::copy_file(FileUtils::find_previous_tarn_vistrel_imgui_ini_path(), layout, true);
      }
    }

    const pt::ptree tree = parse_file(path);
#define TQ_CONFIG_READ_SETTING(type, key, value) \
  read_setting(log, tree, #key, result.key, defaults.key);
    TQ_CONFIG_SETTINGS(TQ_CONFIG_READ_SETTING)
#undef TQ_CONFIG_READ_SETTING
  } catch (const std::exception& e) {
    log.error("Utils::read_ofx_config exception {}", e.what());
  }

  result.dark_theme = true;
  return result;
}

TqConfig ConfigProxy::read_tarn_vistrel_config() { return read_config(kAppName); }

// -----------------------------------------------------------------------------------------------
// Writing
// -----------------------------------------------------------------------------------------------

void ConfigProxy::save_config_in(const TqConfig& config, const tarn::fbstring& path) {
  try {
    const auto logger = tarn::core::log();
    spdlog::logger& log = *logger;
    log.debug("Utils::save_config_in file({})", path);

    pt::ptree root;
#define TQ_CONFIG_WRITE_SETTING(type, key, value) write_setting(log, root, #key, config.key);
    TQ_CONFIG_SETTINGS(TQ_CONFIG_WRITE_SETTING)
#undef TQ_CONFIG_WRITE_SETTING

    std::ostringstream text;
    pt::write_json(text, root, true);
    replace_file(path, text.str());
  } catch (const std::exception& e) {
    tarn::core::log()->error("Utils::save_config_in exception {}", e.what());
  } catch (...) {
    tarn::core::log()->error("Utils::save_config_in unknown exception");
  }
}

void ConfigProxy::save_config(const tarn::fbstring& name, const TqConfig& config) {
  try {
    save_config_in(config, FileUtils::get_tarn_vistrel_config_path());
  } catch (const std::exception& e) {
    tarn::core::log()->error("Utils::save_config_in exception {}", e.what());
  } catch (...) {
    tarn::core::log()->error("Utils::save_config_in unknown exception");
  }
  // The host sandboxes get a copy only where the application's folder is already there.
  for (auto sandbox_folder : {&tarn::core::utils::get_app_data_sandbox_free,
                              &tarn::core::utils::get_app_data_sandbox_full}) {
    try {
      const tarn::fbstring folder = sandbox_folder(name);
      if (tarn::fs::exists(folder)) {
        save_config_in(config, tarn::fs::combine(folder, "config.json"));
      }
    } catch (...) {
      // A folder whose existence cannot be determined is skipped like a missing one.
    }
  }
}

void ConfigProxy::save_tarn_vistrel_config(const TqConfig& config) {
  save_config(kAppName, config);
}

// -----------------------------------------------------------------------------------------------
// Proxy
// -----------------------------------------------------------------------------------------------

ConfigProxy::ConfigProxy(TqConfig& config) : m_config(config) {
  if (!s_loaded) {
    TqConfig loaded = read_tarn_vistrel_config();
    m_config = std::move(loaded);
    s_loaded = true;
  }
}

ConfigProxy::~ConfigProxy() {
  try {
    sync(false);
  } catch (...) {
    // Saving logs its own failures; nothing may leave a destructor.
  }
}

void ConfigProxy::sync(bool force) {
  if (!m_dirty && !force) return;
  std::ostringstream thread;
  thread << std::this_thread::get_id();
  tarn::core::log()->debug("ConfigProxy: Saving to config file from thread {}", thread.str());
  save_tarn_vistrel_config(m_config);
  m_dirty = false;
}

#define TQ_CONFIG_DEFINE_MAP_OPERATIONS(unused, key)                               \
  std::unique_ptr<ConfigMapProxy> ConfigProxy::get_##key##_proxy() {               \
    return std::make_unique<ConfigMapProxyImpl>(shared_from_this(), m_config.key); \
  }                                                                                \
  SettingsMap& ConfigProxy::get_##key##_map() { return m_config.key; }
TQ_CONFIG_INPUT_MAPS(TQ_CONFIG_DEFINE_MAP_OPERATIONS, unused)
#undef TQ_CONFIG_DEFINE_MAP_OPERATIONS

std::unique_ptr<ConfigMapProxy> ConfigProxy::get_scope_settings_proxy(int scope) {
  auto self = shared_from_this();  // before inserting, so a proxy without owner changes nothing
  m_config.scope_settings[scope];
  return std::make_unique<ScopeSettingsProxyImpl>(std::move(self), scope);
}

}  // namespace tq
