#include "core/tasks.h"

#include <atomic>
#include <chrono>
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

// An enqueue that finds the ring full sleeps until the workers have freed this many slots, so that
// one wake-up lets it refill many of them instead of one per job taken...
constexpr std::uint32_t kRefillRoom = kRingSize / 2;
// ...but after this long any free slot will do: the jobs that would free the rest may be waiting
// for the enqueuing thread.
constexpr auto kRefillPatience = std::chrono::milliseconds(1);

struct job_slot {
  std::function<void()> fn;
  fbstring name;
};

struct worker_context {
  fbstring job_name;
};

// Set on worker threads, so an enqueue from a job can tell whether it would wait for itself.
thread_local bool t_is_worker = false;

// Enqueue calls between their first look at the context and their last touch of it. Stop
// withdraws the context first, then waits for this to reach zero before it deletes it: a caller
// outside the pool may still be inside enqueue (about to lock the context, or to wake a worker
// after unlocking) when stop begins.
std::atomic<std::uint32_t> g_enqueuers_inside{0};

struct EnqueuerInside {
  EnqueuerInside() { g_enqueuers_inside.fetch_add(1); }
  ~EnqueuerInside() { g_enqueuers_inside.fetch_sub(1); }
  EnqueuerInside(const EnqueuerInside&) = delete;
  EnqueuerInside& operator=(const EnqueuerInside&) = delete;
};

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
  std::uint32_t patient_enqueuers = 0;  // of those, the ones still waiting for half the ring
  bool room_signalled = false;          // the waiting enqueuers were woken and have not run yet
  // Workers waiting for a job that no enqueue has woken yet (more after a spurious wake-up):
  // each enqueue wakes at most one of them, and none while a woken one is still on its way.
  std::uint32_t idle_workers = 0;
};

std::atomic<task_manager_context*> task_manager::m_context{nullptr};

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
  job_slot job;
  std::unique_lock<std::mutex> lock(ctx->mutex);
  for (;;) {
    // One lock round-trip per job: the one that reports the last job done takes the next.
    self.job_name.clear();
    while (ctx->tail == ctx->head && !ctx->stopping) {
      ++ctx->idle_workers;
      ctx->wakeup.wait(lock);
    }
    if (ctx->stopping) return;
    job_slot& slot = ctx->jobs[ctx->head & kSlotMask];
    job.fn = std::move(slot.fn);
    job.name = std::move(slot.name);
    slot = job_slot();
    ++ctx->head;
    self.job_name = job.name.empty() ? fbstring("<no-name>") : job.name;
    const std::uint32_t room = kRingSize - (ctx->tail - ctx->head);
    const bool wake_enqueuers =
        !ctx->room_signalled && (ctx->waiting_enqueuers > ctx->patient_enqueuers ||
                                 (ctx->patient_enqueuers != 0 && room >= kRefillRoom));
    if (wake_enqueuers) ctx->room_signalled = true;
    lock.unlock();
    if (wake_enqueuers) ctx->room.notify_all();
    try {
      job.fn();
    } catch (const std::exception& e) {
      log()->error("task_manager: job '{}' failed: {}", job.name, e.what());
    } catch (...) {
      log()->error("task_manager: job '{}' failed", job.name);
    }
    job = job_slot();  // the job's captures go before it is reported done
    lock.lock();
  }
}

void task_manager::enqueue(const fbstring& name, std::function<void()> fn) {
  const EnqueuerInside inside;  // before the context is read: see g_enqueuers_inside
  task_manager_context* ctx = m_context;
  if (ctx == nullptr) throw std::logic_error("task_manager is not started");
  bool wake_worker = false;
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
      const auto room = [ctx] { return kRingSize - (ctx->tail - ctx->head); };
      ++ctx->patient_enqueuers;
      const auto woken = [&](bool enough) {
        ctx->room_signalled = false;
        return ctx->stopping || enough;
      };
      if (!ctx->room.wait_for(lock, kRefillPatience,
                              [&] { return woken(room() >= kRefillRoom); })) {
        // Patience is over: any free slot will do; the workers wake us for the first one.
        --ctx->patient_enqueuers;
        ctx->room.wait(lock, [&] { return woken(room() != 0); });
      } else {
        --ctx->patient_enqueuers;
      }
      --ctx->waiting_enqueuers;
      if (t_is_worker) --ctx->waiting_workers;
      if (ctx->stopping) return;
    }
    job_slot& slot = ctx->jobs[ctx->tail & kSlotMask];
    slot.fn = std::move(fn);
    slot.name = name;
    ++ctx->tail;
    if (ctx->idle_workers != 0) {
      --ctx->idle_workers;
      wake_worker = true;
    }
  }
  if (wake_worker) ctx->wakeup.notify_one();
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
  // From here on an enqueue finds no context and throws; those that found it are not blocked
  // (stopping ends every wait for room) and leave within a few instructions.
  m_context = nullptr;
  while (g_enqueuers_inside.load() != 0) std::this_thread::yield();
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
