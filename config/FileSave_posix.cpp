#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/FileSave.h"
#include "config/SaveFormat.h"
#include "core/log.h"
#include "core/platform/durable_sync.h"

namespace tq::file_save {

namespace pt = boost::property_tree;
using tarn::core::platform::durable_sync;
using Kind = save_format::Found::Kind;

namespace {

[[noreturn]] void throw_file_error(const char* what, const tarn::fbstring& path, int error) {
  throw pt::json_parser_error(std::string(what) + " (" + std::strerror(error) + ")", path, 0);
}

// Writes all of `data` at `offset` of `fd`; false with errno set when a write fails. A short
// write goes on where it stopped.
bool pwrite_all(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t written = ::pwrite(fd, data.data(), data.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;  // no progress and no reason given: do not loop forever
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}

// Reads the whole of `fd` from offset 0 into `out`; false with errno set when a read fails.
bool pread_all(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Writes `content` over the whole file `fd`: from offset 0, then cut to its length.
bool put_whole(int fd, std::string_view content) {
  return pwrite_all(fd, content, 0) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
}

// Closes a descriptor at the end of its scope.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Closes now; the result of close.
  int close() {
    const int result = ::close(m_fd);
    m_fd = -1;
    return result;
  }

 private:
  int m_fd;
};

// Owns a descriptor opened for writing and, when `remove_path` is not empty, the file to remove
// unless released (a temporary file that must not outlive a failed save).
class OutputFile {
 public:
  OutputFile(int fd, tarn::fbstring remove_path)
      : m_fd(fd), m_remove_path(std::move(remove_path)) {}
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all of `content`, makes it durable and closes the descriptor; throws "write error"
  // naming `path` when any step fails (a failing close included: it may report a lost write).
  void write_all(const std::string& content, const tarn::fbstring& path) {
    if (!pwrite_all(m_fd, content, 0)) throw_file_error("write error", path, errno);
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

// The folder part of `path` and the name in it.
std::pair<tarn::fbstring, tarn::fbstring> split_folder(const tarn::fbstring& path) {
  return save_format::split_folder(path, "/");
}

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
    const auto pid = static_cast<pid_t>(save_format::temp_file_pid(name, base));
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
        now - info.st_mtime >= save_format::kStaleAfterSeconds) {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  ::close(dir_fd);
}

// Makes the entries of `folder` durable: 0, or the error. A file system that cannot sync a
// folder says EINVAL: there is nothing more to do there.
int sync_folder_entries(const tarn::fbstring& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (durable_sync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  return error;
}

// Makes a rename or a removal in `folder` durable. A failure is logged, not thrown: the file
// already holds the new content, and reporting the save as failed would wrongly tell that the old
// one stays.
void sync_folder(const tarn::fbstring& folder) {
  if (const int error = sync_folder_entries(folder); error != 0) {
    tarn::core::log()->warn("Utils::save_config_in cannot sync folder {} ({})", folder,
                            std::strerror(error));
  }
}

// A save that stands although a step failed: the next read gets the new content, so the save
// is not reported as failed, but what went wrong is said.
void warn_saved_despite(const tarn::fbstring& path, const char* what, int error) {
  tarn::core::log()->warn("Utils::save_config_in {} holds the new settings, but {} ({})", path,
                          what, std::strerror(error));
}

// Takes the advisory lock that an in-place save holds for its whole run, waiting a little for
// another process's save to end. False (errno EWOULDBLOCK) when it is still held then. Where the
// file system offers no locks the save goes on without: readers there only work the settings
// out, and the next save puts the file right.
bool lock_for_save(int fd) {
  constexpr auto kPatience = std::chrono::seconds(2);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A journal another user could have put there is never applied: it must be a plain file with one
// link, made by someone who may write the file anyway (this process's user, root, the file's
// owner, a member of its group when the group may write it, anyone when everyone may).
bool journal_trusted(const struct stat& journal, const struct stat& file) {
  if (!S_ISREG(journal.st_mode) || journal.st_nlink != 1) return false;
  return journal.st_uid == ::geteuid() || journal.st_uid == 0 || journal.st_uid == file.st_uid ||
         (journal.st_gid == file.st_gid && (file.st_mode & S_IWGRP) != 0) ||
         (file.st_mode & S_IWOTH) != 0;
}

// The file's content as the last save meant it.
struct Settled {
  std::string content;
  bool clean = true;  // the file holds exactly `content`, plainly, and no journal is beside it
};

// Reads the file open as `fd` and its journal and settles what an interrupted in-place save
// left: a whole journal or a whole record at the file's end gives its content, anything else the
// untouched old content. With `repair_fd` (the file open for writing, its save lock held) the
// file is put right as well: the new content written, or the unfinished record cut off, and the
// journal removed.
Settled settle(int fd, const tarn::fbstring& file, int repair_fd) {
  std::string bytes;
  if (!pread_all(fd, bytes)) throw_file_error("cannot read file", file, errno);
  Settled settled;
  const tarn::fbstring journal = save_format::journal_path(file);
  const tarn::fbstring folder = split_folder(file).first;

  const int journal_fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (journal_fd >= 0 || errno != ENOENT) {
    Fd journal_closer(journal_fd);
    struct stat journal_info {};
    struct stat file_info {};
    std::string journal_bytes;
    const bool usable = journal_fd >= 0 && ::fstat(journal_fd, &journal_info) == 0 &&
                        ::fstat(fd, &file_info) == 0 && journal_trusted(journal_info, file_info) &&
                        pread_all(journal_fd, journal_bytes);
    const save_format::Found found = save_format::classify(journal_bytes);
    const bool applies = usable && found.kind == Kind::complete && found.start == 0;
    if (applies) settled.content.assign(found.content);
    if (repair_fd < 0) {
      settled.clean = false;
      if (applies) return settled;
    } else if (applies &&
               (!put_whole(repair_fd, settled.content) || durable_sync(repair_fd) != 0)) {
      settled.clean = false;
      return settled;
    } else {
      // Whole and now applied, or a journal of a save killed before it touched the file, or one
      // that is not ours to follow: it goes. One that cannot be removed keeps the file unclean,
      // so that no save goes on beside it.
      if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
        settled.clean = false;
      } else {
        sync_folder(folder);
      }
      if (applies) return settled;
    }
  }

  const save_format::Found found = save_format::classify(bytes);
  settled.content.assign(found.content);
  if (found.kind == Kind::plain) return settled;
  if (repair_fd < 0) {
    settled.clean = false;
    return settled;
  }
  const bool repaired = found.kind == Kind::complete
                            ? put_whole(repair_fd, settled.content)
                            : ::ftruncate(repair_fd, static_cast<off_t>(found.start)) == 0;
  if (!repaired || durable_sync(repair_fd) != 0) settled.clean = false;
  return settled;
}

// Settles the file `path` for a save: opens it for reading and writing, takes its save lock and
// puts right what an interrupted save left. Returns the descriptor, lock held, and sets `old` to
// the file's content; throws when the file cannot be opened, locked or put right.
int open_settled(const tarn::fbstring& path, std::string& old) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw_file_error("cannot open file", path, errno);
  try {
    if (!lock_for_save(fd)) throw_file_error("cannot lock file", path, errno);
    Settled settled = settle(fd, path, fd);
    if (!settled.clean) {
      throw pt::json_parser_error("cannot put right what an interrupted save left (" +
                                      std::string(std::strerror(errno)) + ")",
                                  path, 0);
    }
    old = std::move(settled.content);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

// Writes `content` into the file open (and locked) as `fd`, which holds `old`, once a record of
// `content` stands where the next read finds it (a durable journal, or a recovery record at the
// file's end). `drop_record` removes that record again: true when the next read no longer finds
// it. Throws "write error" when the file ends up as `old`; returns when the next read gets
// `content` (a warning says what could not be done).
template <class DropRecord>
void write_over(int fd, const tarn::fbstring& path, const std::string& old,
                const std::string& content, DropRecord drop_record) {
  int error = 0;
  if (!pwrite_all(fd, content, 0) || ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) {
    error = errno;
  } else if (durable_sync(fd) != 0) {
    // The file holds the new content in full; only its reaching the disk is in doubt, and the
    // record stays for the next read to apply again.
    warn_saved_despite(path, "it could not be made durable", errno);
    return;
  } else {
    return;
  }
  // The old content goes back over the bytes written, then the record is dropped. Until both
  // are done the record still stands, and with it the new content.
  if (pwrite_all(fd, old, 0) && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0 &&
      drop_record()) {
    durable_sync(fd);
    throw_file_error("write error", path, error);
  }
  warn_saved_despite(path, "writing it failed and the next read completes it", error);
}

// The in-place save with a journal beside the file. False (nothing changed) when the folder
// refuses the journal or the journal cannot be given the file's group, which its readers need.
bool save_with_journal(int fd, const tarn::fbstring& path, const std::string& old,
                       const std::string& content) {
  const tarn::fbstring folder = split_folder(path).first;  // a lambda below needs it
  const tarn::fbstring journal = save_format::journal_path(path);
  const int journal_fd =
      ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (journal_fd < 0) {
    if (errno == EACCES || errno == EPERM) return false;
    throw_file_error("cannot create journal", journal, errno);
  }
  Fd journal_closer(journal_fd);
  bool whole = false;
  // True when the next read no longer finds the journal's content.
  const auto drop_journal = [&] {
    if (::unlink(journal.c_str()) == 0) {
      // So that a power cut cannot bring it back over the old content.
      sync_folder_entries(folder);
      return true;
    }
    return !whole || ::ftruncate(journal_fd, 0) == 0;
  };

  struct stat file_info {};
  struct stat journal_info {};
  int error = 0;
  if (::fstat(fd, &file_info) != 0 || ::fstat(journal_fd, &journal_info) != 0) {
    error = errno;
  } else if (journal_info.st_gid != file_info.st_gid &&
             ::fchown(journal_fd, static_cast<uid_t>(-1), file_info.st_gid) != 0) {
    error = errno;
    if (error == EPERM && drop_journal()) return false;
  } else if (::fchmod(journal_fd, file_info.st_mode & 0666) != 0) {
    error = errno;
  } else if (!pwrite_all(journal_fd, save_format::encode_record(0, 0, content), 0)) {
    error = errno;
  } else {
    whole = true;
    if (durable_sync(journal_fd) != 0) {
      error = errno;
    } else {
      error = sync_folder_entries(folder);
    }
  }
  // The file is untouched: once the journal is gone the old settings stand. One that stays
  // whole stands for the new ones, and then the write goes on.
  if (error != 0 && drop_journal()) throw_file_error("write error", path, error);

  write_over(fd, path, old, content, drop_journal);
  if (::unlink(journal.c_str()) != 0) {
    // Left whole beside a file that holds the same content, it changes nothing; the next save
    // or read removes it.
    warn_saved_despite(path, "its journal could not be removed", errno);
    return true;
  }
  sync_folder(folder);
  return true;
}

// The in-place save where nothing can be created beside the file: the recovery record goes at
// its end first (after the old content, and clear of where the new content will reach).
void save_with_record(int fd, const tarn::fbstring& path, const std::string& old,
                      const std::string& content) {
  const auto start = static_cast<off_t>(old.size());
  const std::string record = save_format::encode_record(old.size(), content.size(), content);
  bool whole = false;
  int error = 0;
  if (!pwrite_all(fd, record, start)) {
    error = errno;
  } else {
    whole = true;
    if (durable_sync(fd) != 0) error = errno;
  }
  // A record cut short reads as the old content; a whole one stands for the new content until
  // it is cut off again.
  const auto drop_record = [&] { return ::ftruncate(fd, start) == 0 || !whole; };
  if (error != 0 && drop_record()) throw_file_error("write error", path, error);
  write_over(fd, path, old, content, drop_record);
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

// Writes `content` over the existing file `path` itself (see replace_file); `journal_allowed`
// when its folder may take a new file.
void overwrite_in_place(const tarn::fbstring& path, const std::string& content,
                        bool journal_allowed) {
  std::string old;
  Fd fd(open_settled(path, old));
  if (!journal_allowed || !save_with_journal(fd.get(), path, old, content)) {
    save_with_record(fd.get(), path, old, content);
  }
  // Everything written was made durable (or warned about) already: a failing close reports no
  // lost write here.
  fd.close();
}

// Opens a new temporary file next to `path` under a name nobody could have planted: created
// here (O_EXCL), never an existing file or link. Returns the descriptor and sets `temp_path`;
// -1 with errno set when the folder refuses.
int open_temp_file(const tarn::fbstring& path, tarn::fbstring& temp_path) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp_path = save_format::temp_file_name(path, static_cast<std::uint32_t>(::getpid()));
    const int fd =
        ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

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
    overwrite_in_place(path, content, true);
    return;
  }
  // A journal an interrupted in-place save left would be applied over the replacing file by the
  // next read: it is settled (and removed) first; beside no file at all it only goes.
  const tarn::fbstring journal = save_format::journal_path(path);
  struct stat journal_info {};
  if (::lstat(journal.c_str(), &journal_info) == 0) {
    if (had_previous) {
      std::string ignored;
      Fd settled(open_settled(path, ignored));
    } else if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
      throw_file_error("cannot remove journal", journal, errno);
    }
  }

  tarn::fbstring temp_path;
  const int fd = open_temp_file(path, temp_path);
  if (fd < 0) {
    const int error = errno;
    // Only the folder refuses: opening the file for writing would succeed, so do that.
    if (had_previous && (error == EACCES || error == EPERM)) {
      overwrite_in_place(path, content, false);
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
      overwrite_in_place(path, content, true);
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

std::string read_file(const tarn::fbstring& requested_path) {
  const tarn::fbstring path = link_destination(requested_path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_file_error("cannot open file", requested_path, errno);
  Fd closer(fd);
  Settled settled = settle(fd, path, -1);
  if (settled.clean) return std::move(settled.content);
  // Only where no save is in progress, and where this process may write the file, is it put
  // right; otherwise the content is only worked out. (The file is opened for writing only then:
  // an open for writing tells watchers of the file that it changed.)
  if (!repair_on_read() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return std::move(settled.content);
  }
  Fd repair(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (repair.get() < 0) return std::move(settled.content);
  return settle(fd, path, repair.get()).content;
}

}  // namespace tq::file_save
