#include "core/platform/desktop.h"

#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "core/platform/posix_spawn.h"

namespace tarn {
namespace core {
namespace platform {
namespace {

// How many posted functions have finished, for main_queue_drain.
struct finished_jobs {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
};

finished_jobs& the_finished_jobs() {
  static finished_jobs* f = new finished_jobs;  // lives until exit: jobs may finish at any time
  return *f;
}

void run_and_count(void* job) {
  detail::run_main_queue_job(job);
  finished_jobs& f = the_finished_jobs();
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    ++f.count;
  }
  f.changed.notify_all();
}

}  // namespace

namespace detail {

int cloexec_pipe(int fds[2]) {
  if (pipe(fds) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int err = errno;
      close(fds[0]);
      close(fds[1]);
      return err;
    }
  }
  return 0;
}

const spawn_calls& system_spawn_calls() {
  static const spawn_calls calls = {
      posix_spawnattr_setflags,
      posix_spawn_file_actions_adddup2,
      posix_spawn_file_actions_addinherit_np,
      posix_spawn_file_actions_addopen,
      posix_spawnp,
      POSIX_SPAWN_CLOEXEC_DEFAULT,
  };
  return calls;
}

}  // namespace detail

bool open_with_default_app(const std::string& url) {
  // /usr/bin/open hands the URL to Launch Services, which picks the default application.
  return spawn_detached(detail::mac_open_argv(url));
}

void main_queue_post(std::function<void()> fn) {
  dispatch_async_f(dispatch_get_main_queue(), detail::main_queue_job(std::move(fn)), run_and_count);
}

std::size_t main_queue_drain(std::chrono::milliseconds max_wait) {
  finished_jobs& f = the_finished_jobs();
  std::unique_lock<std::mutex> lock(f.mutex);
  f.changed.wait_for(lock, max_wait, [&] { return f.count != 0; });
  const std::size_t n = f.count;
  f.count = 0;
  return n;
}

void set_current_thread_name(const char* name) {
  if (name == nullptr) return;
  // macOS names only the calling thread; MAXTHREADNAMESIZE is 64 with the terminating zero.
  pthread_setname_np(detail::thread_name_prefix(name, 63).c_str());
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
