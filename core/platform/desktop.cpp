#include "core/platform/desktop.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "core/log.h"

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

bool is_url_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != 0;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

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
