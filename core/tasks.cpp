#include "core/tasks.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <stdexcept>

#include "core/desktop.h"
#include "core/log.h"

namespace tarn {
namespace core {

namespace {

constexpr std::uint32_t kRingSize = 512;
constexpr std::uint32_t kSlotMask = kRingSize - 1;

struct job_slot {
  std::function<void()> fn;
  fbstring name;
};

struct worker_context {
  fbstring job_name;
};

// Set on worker threads, so an enqueue from a job can tell whether it would wait for itself.
thread_local bool t_is_worker = false;

}  // namespace

struct task_manager_context {
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable wakeup;  // a job arrived, or stop
  std::condition_variable room;    // a job was taken, stop, or an enqueue left
  std::vector<std::thread> threads;
  std::vector<worker_context> workers;
  std::unique_ptr<job_slot[]> jobs{new job_slot[kRingSize]};
  std::uint32_t tail = 0;  // jobs ever enqueued
  std::uint32_t head = 0;  // jobs ever taken
  std::atomic<std::int32_t> next_worker{0};
  std::uint32_t waiting_enqueuers = 0;  // enqueue calls waiting for room
  std::uint32_t waiting_workers = 0;    // of those, the ones running on a worker
};

task_manager_context* task_manager::m_context = nullptr;

void task_manager::start(int count) {
  if (m_context != nullptr) throw std::logic_error("task_manager is already started");
  if (count < 0) throw std::invalid_argument("task_manager needs a thread count of 0 or more");
  unsigned n = static_cast<unsigned>(count);
  if (count == all_hardware_threads) {
    n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
  }
  auto* ctx = new task_manager_context;
  m_context = ctx;
  ctx->workers.resize(n);
  ctx->threads.reserve(n);
  try {
    for (unsigned i = 0; i < n; ++i) ctx->threads.emplace_back(&task_manager::worker);
  } catch (...) {
    stop();
    throw;
  }
}

void task_manager::worker() {
  task_manager_context* ctx = m_context;
  utils::set_thread_name("task_manager::worker");
  t_is_worker = true;
  const std::int32_t index = ctx->next_worker.fetch_add(1);
  worker_context& self = ctx->workers[static_cast<std::size_t>(index)];
  for (;;) {
    job_slot job;
    {
      std::unique_lock<std::mutex> lock(ctx->mutex);
      ctx->wakeup.wait(lock, [ctx] { return ctx->stopping || ctx->tail != ctx->head; });
      if (ctx->stopping) return;
      job_slot& slot = ctx->jobs[ctx->head & kSlotMask];
      job.fn = std::move(slot.fn);
      job.name = std::move(slot.name);
      slot = job_slot();
      ++ctx->head;
      self.job_name = job.name.empty() ? fbstring("<no-name>") : job.name;
    }
    ctx->room.notify_all();
    try {
      job.fn();
    } catch (const std::exception& e) {
      log()->error("task_manager: job '{}' failed: {}", job.name, e.what());
    } catch (...) {
      log()->error("task_manager: job '{}' failed", job.name);
    }
    job = job_slot();  // the job's captures go before it is reported done
    std::lock_guard<std::mutex> lock(ctx->mutex);
    self.job_name.clear();
  }
}

void task_manager::enqueue(const fbstring& name, std::function<void()> fn) {
  task_manager_context* ctx = m_context;
  if (ctx == nullptr) throw std::logic_error("task_manager is not started");
  {
    std::unique_lock<std::mutex> lock(ctx->mutex);
    if (ctx->tail - ctx->head >= kRingSize) {
      const bool no_taker = ctx->threads.empty() ||
                            (t_is_worker && ctx->waiting_workers + 1 >=
                                                static_cast<std::uint32_t>(ctx->threads.size()));
      if (no_taker)
        throw std::length_error("task_manager: 512 jobs are waiting and no worker can take one");
      ++ctx->waiting_enqueuers;
      if (t_is_worker) ++ctx->waiting_workers;
      ctx->room.wait(lock, [ctx] { return ctx->stopping || ctx->tail - ctx->head < kRingSize; });
      --ctx->waiting_enqueuers;
      if (t_is_worker) --ctx->waiting_workers;
      if (ctx->stopping) {
        // Stop waits for the last enqueue to leave; notify under the lock so the context is
        // still alive while we touch it.
        ctx->room.notify_all();
        return;
      }
    }
    job_slot& slot = ctx->jobs[ctx->tail & kSlotMask];
    slot.fn = std::move(fn);
    slot.name = name;
    ++ctx->tail;
  }
  ctx->wakeup.notify_one();
}

void task_manager::stop() {
  task_manager_context* ctx = m_context;
  if (ctx == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ctx->stopping = true;
  }
  ctx->wakeup.notify_all();
  ctx->room.notify_all();
  for (std::thread& t : ctx->threads) {
    if (t.joinable()) t.join();
  }
  {
    std::unique_lock<std::mutex> lock(ctx->mutex);
    ctx->room.wait(lock, [ctx] { return ctx->waiting_enqueuers == 0; });
  }
  m_context = nullptr;
  delete ctx;
}

bool task_manager::busy() {
  task_manager_context* ctx = m_context;
  if (ctx == nullptr) return true;
  std::lock_guard<std::mutex> lock(ctx->mutex);
  return ctx->tail == ctx->head;
}

void task_manager::get_status(fbvector<fbstring>& queued_names, fbvector<job_status>& running) {
  queued_names.clear();
  running.clear();
  task_manager_context* ctx = m_context;
  if (ctx == nullptr) return;
  std::lock_guard<std::mutex> lock(ctx->mutex);
  for (std::uint32_t i = ctx->head; i != ctx->tail; ++i) {
    queued_names.push_back(ctx->jobs[i & kSlotMask].name);
  }
  for (std::size_t i = 0; i < ctx->threads.size(); ++i) {
    if (!ctx->workers[i].job_name.empty()) {
      running.push_back(job_status{ctx->workers[i].job_name, static_cast<std::uint64_t>(i)});
    }
  }
}

void task_queue::queue(std::function<bool()> fn) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tasks.push_back(std::move(fn));
}

void task_queue::execute_all() {
  std::deque<std::function<bool()>> pass;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pass.swap(m_tasks);
  }
  std::deque<std::function<bool()>> again;
  while (!pass.empty()) {
    bool done = false;
    try {
      done = pass.front()();
    } catch (...) {
      // Keep the rest of the pass rather than lose it with the failing task.
      pass.pop_front();
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto& task : again) m_tasks.push_back(std::move(task));
      for (auto& task : pass) m_tasks.push_back(std::move(task));
      throw;
    }
    if (!done) again.push_back(std::move(pass.front()));
    pass.pop_front();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& task : again) m_tasks.push_back(std::move(task));
}

void task_queue::execute_one() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_tasks.empty()) return;
  try {
    m_tasks.front()();
  } catch (...) {
    m_tasks.pop_front();
    throw;
  }
  m_tasks.pop_front();
}

std::size_t task_queue::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tasks.size();
}

void dispatcher::queue(std::function<void()> fn) { utils::run_in_main_thread(std::move(fn)); }

void dispatcher::wait() {}

AsyncPool::AsyncPool(fbstring name) : m_name(std::move(name)) {}

AsyncPool::~AsyncPool() {
  if (!m_futures.empty()) log()->error("AsyncPool::~AsyncPool() not empty!");
}

void AsyncPool::add(std::future<void> future) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_futures.push_back(std::move(future));
}

void AsyncPool::add_async(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_futures.push_back(std::async(std::launch::async, std::move(fn)));
}

void AsyncPool::join_all() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::size_t i = 0; i < m_futures.size(); ++i) {
    try {
      m_futures[i].get();
    } catch (...) {
      m_futures.erase(m_futures.begin(), m_futures.begin() + static_cast<std::ptrdiff_t>(i + 1));
      throw;
    }
  }
  m_futures.clear();
}

std::size_t AsyncPool::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_futures.size();
}

AsyncPool g_tp("tarn::core::utils");

thread::thread(std::function<void()> fn) : m_thread(new std::thread(std::move(fn))) {}

thread::~thread() {
  if (m_thread && m_thread->joinable()) m_thread->join();
}

void thread::join() { m_thread->join(); }

bool thread::joinable() const { return m_thread && m_thread->joinable(); }

}  // namespace core
}  // namespace tarn
