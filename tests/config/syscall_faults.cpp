#include "tests/config/syscall_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace tq::testing {
namespace {

std::atomic<bool> g_armed{false};
std::mutex g_mutex;
Faults g_faults;
int g_calls = 0;
std::set<int> g_fds;  // descriptors opened on the folder while armed

template <class F>
F real(const char* name) {
  void* symbol = ::dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "syscall_faults: no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

bool on_folder(const char* path) {
  if (path == nullptr) return false;
  const std::string& folder = g_faults.folder;
  return std::strncmp(path, folder.c_str(), folder.size()) == 0 &&
         (path[folder.size()] == '\0' || path[folder.size()] == '/');
}

// What a counted call is to do.
enum class Action { pass, fail, short_write, exit_after, exit_inside };

// Counts a call on the folder (a path in it, or a descriptor opened there) and says what to do.
Action count_call(bool on, const char* name) {
  if (!on) return Action::pass;
  const int call = ++g_calls;
  if (g_faults.trace != nullptr) g_faults.trace->push_back(name);
  if (g_faults.first != 0 && g_faults.then_fail && call >= g_faults.first + g_faults.count) {
    return Action::fail;
  }
  if (g_faults.first == 0 || call < g_faults.first || call >= g_faults.first + g_faults.count) {
    return Action::pass;
  }
  switch (g_faults.kind) {
    case Faults::Kind::fail:
      return Action::fail;
    case Faults::Kind::short_write:
      return Action::short_write;
    case Faults::Kind::exit_after:
      return Action::exit_after;
    case Faults::Kind::exit_inside:
      return Action::exit_inside;
    case Faults::Kind::none:
      break;
  }
  return Action::pass;
}

Action path_call(const char* path, const char* name) {
  if (!g_armed.load()) return Action::pass;
  std::lock_guard<std::mutex> lock(g_mutex);
  return count_call(on_folder(path), name);
}

Action fd_call(int fd, const char* name) {
  if (!g_armed.load()) return Action::pass;
  std::lock_guard<std::mutex> lock(g_mutex);
  return count_call(g_fds.count(fd) != 0, name);
}

// Carries out `call` as `action` says; `fail_value` is what a failed call returns.
template <class R, class Call>
R run(Action action, R fail_value, Call call) {
  if (action == Action::fail) {
    errno = g_faults.error;
    return fail_value;
  }
  const R result = call();
  if (action == Action::exit_after || action == Action::exit_inside) ::_exit(Faults::kExitStatus);
  return result;
}

}  // namespace

void arm(Faults faults) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_faults = std::move(faults);
  g_calls = 0;
  g_fds.clear();
  g_armed = true;
}

int disarm() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_armed = false;
  g_faults = Faults();
  return g_calls;
}

}  // namespace tq::testing

using tq::testing::Action;
namespace f = tq::testing;

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real_open = f::real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (!f::g_armed.load()) return real_open(path, flags, mode);
  static const auto real_lstat = f::real<int (*)(const char*, struct stat*)>("lstat");
  struct stat info {};
  if (f::g_faults.refuse_new_files && (flags & O_CREAT) != 0 && f::on_folder(path) &&
      real_lstat(path, &info) != 0 && errno == ENOENT) {
    errno = EACCES;
    return -1;
  }
  const Action action = f::path_call(path, "open");
  const int fd = f::run(action, -1, [&] { return real_open(path, flags, mode); });
  if (fd >= 0 && f::on_folder(path)) {
    std::lock_guard<std::mutex> lock(f::g_mutex);
    f::g_fds.insert(fd);
  }
  return fd;
}

int close(int fd) {
  static const auto real_close = f::real<int (*)(int)>("close");
  const Action action = f::fd_call(fd, "close");
  if (f::g_armed.load()) {
    std::lock_guard<std::mutex> lock(f::g_mutex);
    f::g_fds.erase(fd);
  }
  // A failing close still releases the descriptor, as the kernel's does.
  if (action == Action::fail) {
    real_close(fd);
    errno = f::g_faults.error;
    return -1;
  }
  return f::run(action, -1, [&] { return real_close(fd); });
}

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real_write = f::real<ssize_t (*)(int, const void*, size_t)>("write");
  const Action action = f::fd_call(fd, "write");
  if (action == Action::short_write && size > 1) return real_write(fd, data, size / 2);
  if (action == Action::exit_inside) {
    real_write(fd, data, size > 1 ? size / 2 : size);
    ::_exit(f::Faults::kExitStatus);
  }
  return f::run<ssize_t>(action, -1, [&] { return real_write(fd, data, size); });
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto real_pwrite = f::real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const Action action = f::fd_call(fd, "pwrite");
  if (action == Action::short_write && size > 1) return real_pwrite(fd, data, size / 2, offset);
  if (action == Action::exit_inside) {
    real_pwrite(fd, data, size > 1 ? size / 2 : size, offset);
    ::_exit(f::Faults::kExitStatus);
  }
  return f::run<ssize_t>(action, -1, [&] { return real_pwrite(fd, data, size, offset); });
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  static const auto real_pread = f::real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return f::run<ssize_t>(f::fd_call(fd, "pread"), -1,
                         [&] { return real_pread(fd, data, size, offset); });
}

int fsync(int fd) {
  static const auto real_fsync = f::real<int (*)(int)>("fsync");
  return f::run(f::fd_call(fd, "fsync"), -1, [&] { return real_fsync(fd); });
}

int ftruncate(int fd, off_t length) {
  static const auto real_ftruncate = f::real<int (*)(int, off_t)>("ftruncate");
  return f::run(f::fd_call(fd, "ftruncate"), -1, [&] { return real_ftruncate(fd, length); });
}

int fchmod(int fd, mode_t mode) {
  static const auto real_fchmod = f::real<int (*)(int, mode_t)>("fchmod");
  return f::run(f::fd_call(fd, "fchmod"), -1, [&] { return real_fchmod(fd, mode); });
}

int fchown(int fd, uid_t owner, gid_t group) {
  static const auto real_fchown = f::real<int (*)(int, uid_t, gid_t)>("fchown");
  return f::run(f::fd_call(fd, "fchown"), -1, [&] { return real_fchown(fd, owner, group); });
}

int fstat(int fd, struct stat* info) {
  static const auto real_fstat = f::real<int (*)(int, struct stat*)>("fstat");
  return f::run(f::fd_call(fd, "fstat"), -1, [&] { return real_fstat(fd, info); });
}

int stat(const char* path, struct stat* info) {
  static const auto real_stat = f::real<int (*)(const char*, struct stat*)>("stat");
  return f::run(f::path_call(path, "stat"), -1, [&] { return real_stat(path, info); });
}

int lstat(const char* path, struct stat* info) {
  static const auto real_lstat = f::real<int (*)(const char*, struct stat*)>("lstat");
  return f::run(f::path_call(path, "lstat"), -1, [&] { return real_lstat(path, info); });
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  static const auto real_readlink = f::real<ssize_t (*)(const char*, char*, size_t)>("readlink");
  if (f::g_armed.load() && f::g_faults.before_readlink && f::on_folder(path)) {
    f::g_faults.before_readlink(path);
  }
  return f::run<ssize_t>(f::path_call(path, "readlink"), -1,
                         [&] { return real_readlink(path, buffer, size); });
}

int faccessat(int dir_fd, const char* path, int mode, int flags) {
  static const auto real_faccessat = f::real<int (*)(int, const char*, int, int)>("faccessat");
  return f::run(f::path_call(path, "faccessat"), -1,
                [&] { return real_faccessat(dir_fd, path, mode, flags); });
}

int rename(const char* from, const char* to) {
  static const auto real_rename = f::real<int (*)(const char*, const char*)>("rename");
  return f::run(f::path_call(to, "rename"), -1, [&] { return real_rename(from, to); });
}

int unlink(const char* path) {
  static const auto real_unlink = f::real<int (*)(const char*)>("unlink");
  return f::run(f::path_call(path, "unlink"), -1, [&] { return real_unlink(path); });
}

}  // extern "C"
