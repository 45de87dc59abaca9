#include "core/platform/desktop.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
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

struct main_queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::function<void()>> functions;
};

main_queue& the_main_queue() {
  static main_queue* q = new main_queue;  // lives until exit: posts may come from any thread
  return *q;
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
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args = make_argv(argv);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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
  if (argv.empty()) return false;
  std::vector<char*> args = make_argv(argv);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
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

void main_queue_post(std::function<void()> fn) {
  main_queue& q = the_main_queue();
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.functions.push_back(std::move(fn));
  }
  q.arrived.notify_all();
}

std::size_t main_queue_drain(std::chrono::milliseconds max_wait) {
  main_queue& q = the_main_queue();
  std::deque<std::function<void()>> batch;
  {
    std::unique_lock<std::mutex> lock(q.mutex);
    q.arrived.wait_for(lock, max_wait, [&] { return !q.functions.empty(); });
    batch.swap(q.functions);
  }
  for (std::function<void()>& fn : batch) {
    try {
      fn();
    } catch (const std::exception& e) {
      log()->error("run_in_main_thread: {}", e.what());
    } catch (...) {
      log()->error("run_in_main_thread: {}", "unknown exception");
    }
  }
  return batch.size();
}

void set_current_thread_name(const char* name) {
  if (name == nullptr) return;
  std::size_t len = std::strlen(name);
  if (len > 15) {
    len = 15;
    // Step back over continuation bytes so a multi-byte character is not cut in half.
    while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
  }
  pthread_setname_np(pthread_self(), std::string(name, len).c_str());
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
