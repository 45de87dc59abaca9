#include "core/platform/desktop.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/platform/posix_spawn.h"

extern char** environ;

namespace tarn {
namespace core {
namespace platform {
namespace {

std::vector<char*> make_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

run_result run_and_capture(const std::vector<std::string>& argv) {
  run_result result;
  if (argv.empty()) {
    result.error = EINVAL;
    return result;
  }
  int fds[2];
  if (int err = detail::cloexec_pipe(fds); err != 0) {
    result.error = err;
    return result;
  }
  pid_t pid = 0;
  const int err = detail::start_program(detail::system_spawn_calls(), argv, fds[1], &pid);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    result.error = err;
    return result;
  }
  result.started = true;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n > 0) {
      result.out.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  result.exit_code = wait_for(pid);
  return result;
}

bool spawn_detached(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  if (detail::start_program(detail::system_spawn_calls(), argv, -1, &pid) != 0) return false;
  // Reap it when it ends so no zombie stays behind; the caller does not wait.
  std::thread([pid] { wait_for(pid); }).detach();
  return true;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) return {};
  return path.empty() ? std::string(cwd.get()) : std::string(cwd.get()) + "/" + path;
}

void* load_library(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "";
  }
  return handle;
}

void* library_symbol(void* module, const char* name) { return dlsym(module, name); }

void free_library(void* module) {
  if (module != nullptr) dlclose(module);
}

namespace detail {

int start_program(const spawn_calls& calls, const std::vector<std::string>& argv, int out_fd,
                  pid_t* pid) {
  if (argv.empty()) return EINVAL;
  posix_spawnattr_t attr;
  if (const int err = posix_spawnattr_init(&attr); err != 0) return err;
  posix_spawn_file_actions_t actions;
  if (const int err = posix_spawn_file_actions_init(&actions); err != 0) {
    posix_spawnattr_destroy(&attr);
    return err;
  }
  int err = calls.set_flags(&attr, calls.flags);
  for (int fd = STDIN_FILENO; err == 0 && fd <= STDERR_FILENO; ++fd) {
    if (fd == STDOUT_FILENO && out_fd >= 0) {
      err = calls.add_dup2(&actions, out_fd, fd);
    } else if (fcntl(fd, F_GETFD) >= 0) {
      err = calls.add_inherit(&actions, fd);
    } else {
      // A stream closed here is opened on /dev/null, so that the first file the program opens
      // does not become its standard input or error.
      err = calls.add_open(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (err == 0) {
    std::vector<char*> args = make_argv(argv);
    err = calls.spawnp(pid, args[0], &actions, &attr, args.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return err;
}

}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
