#include "core/platform/desktop.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarn {
namespace core {
namespace platform {
namespace {

// Linux has no system main queue: a process-wide one that the main loop drains.
struct main_queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::function<void()>> functions;
};

main_queue& the_main_queue() {
  static main_queue* q = new main_queue;  // lives until exit: posts may come from any thread
  return *q;
}

}  // namespace

namespace detail {

int cloexec_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

const spawn_calls& system_spawn_calls() {
  static const spawn_calls calls = {
      posix_spawnattr_setflags,
      posix_spawn_file_actions_adddup2,
      [](posix_spawn_file_actions_t*, int) { return 0; },
      posix_spawn_file_actions_addopen,
      posix_spawnp,
      0,
  };
  return calls;
}

}  // namespace detail

bool open_with_default_app(const std::string& url) {
  return spawn_detached(detail::xdg_open_argv(url));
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
  for (const std::function<void()>& fn : batch) detail::run_logged(fn);
  return batch.size();
}

void set_current_thread_name(const char* name) {
  if (name == nullptr) return;
  pthread_setname_np(pthread_self(), detail::thread_name_prefix(name, 15).c_str());
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
