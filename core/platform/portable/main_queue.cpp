// The main-thread queue of the systems that have none of their own (Linux and Windows): a
// process-wide queue that the main loop drains.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/platform/desktop.h"

namespace tarn {
namespace core {
namespace platform {
namespace {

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

}  // namespace platform
}  // namespace core
}  // namespace tarn
