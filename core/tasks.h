// Running work on other threads or later: a process-wide pool of workers fed from a fixed ring of
// 512 named jobs (task_manager), a locked list of repeatable tasks drained by its owner
// (task_queue), hand-off to the main thread (dispatcher), a named set of futures waited for
// together (AsyncPool, with the process-wide g_tp) and an owning thread wrapper (thread).
// Thread rules are given per class below.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/conv.h"

namespace tarn {
namespace core {

/// A job of the task manager that a worker is running.
struct job_status {
  fbstring name;
  std::uint64_t worker_index;
};

struct task_manager_context;

/// One process-wide pool of worker threads taking named jobs, oldest first, from a ring of 512
/// slots. start and stop belong to one owner; enqueue, busy and get_status may be called from any
/// thread (jobs included) while the manager is started.
class task_manager {
 public:
  /// Passed to `start`: one worker per hardware thread.
  static constexpr int all_hardware_threads = 2147483647;

  /// Starts `count` workers (`all_hardware_threads`: the hardware thread count, at least 1).
  /// `start(0)` starts none: jobs then wait until `stop` drops them.
  /// Throws std::logic_error when already started, std::invalid_argument for a negative count,
  /// and std::system_error when a thread cannot be created (the manager then stays stopped).
  static void start(int count);

  /// Adds a job; a worker runs `fn` later, outside any lock. Jobs are taken in enqueue order.
  /// When 512 jobs are already waiting, waits for the workers to take some: a waiting job is never
  /// overwritten. The wait ends once half the ring is free, or after 1 ms as soon as any slot is
  /// (one wake-up then refills many slots, and jobs that wait for this thread cannot stall it).
  /// When no worker could ever take one (there are none, or every worker is itself waiting here)
  /// throws std::length_error instead. A job still waiting for room when `stop` begins is dropped.
  /// Throws std::logic_error when the manager is not started.
  static void enqueue(const fbstring& name, std::function<void()> fn);

  /// Stops every worker (a running job finishes first) and drops the jobs still waiting, without
  /// running them, then waits for the enqueue calls still inside the manager to leave it (each
  /// either placed its job, which is dropped, or throws std::logic_error). Nothing happens when
  /// the manager is not started.
  static void stop();

  /// True when no job is waiting in the ring (running jobs are not counted); also true when the
  /// manager is not started.
  static bool busy();

  /// Fills `queued_names` with the names of the waiting jobs, oldest first, and `running` with
  /// one entry per busy worker in worker-index order ("<no-name>" for a job enqueued without a
  /// name). Both are cleared first; both stay empty when the manager is not started.
  static void get_status(fbvector<fbstring>& queued_names, fbvector<job_status>& running);

 private:
  static void worker();

  static std::atomic<task_manager_context*> m_context;
};

/// First-in-first-out list of repeatable tasks that its owner drains from its own thread.
/// `queue` is safe from any thread. A task returning false is not finished and stays queued.
class task_queue {
 public:
  /// Appends `fn` at the back.
  void queue(std::function<bool()> fn);

  /// Runs, front to back and without holding the lock, the tasks queued when the call starts;
  /// those returning false go back at the back (behind tasks queued meanwhile, which wait for the
  /// next call). When a task throws, the exception leaves the call; that task is dropped and
  /// every other task of the pass that did not finish is queued again, in order.
  void execute_all();

  /// Runs the oldest task once, holding the lock, and drops it whatever it returns. Does nothing
  /// on an empty queue. REQUIRES: the task does not use this queue.
  void execute_one();

  /// Number of queued tasks.
  std::size_t size() const;

 private:
  std::deque<std::function<bool()>> m_tasks;
  mutable std::mutex m_mutex;
};

/// Hands functions to the application's main thread (see utils::run_in_main_thread).
class dispatcher {
 public:
  /// Runs `fn` later on the main thread; callable from any thread; does not wait. When it runs
  /// (drain_main_queue on Linux, the main run loop on macOS) is as utils::run_in_main_thread says.
  static void queue(std::function<void()> fn);
  /// Returns at once: nothing is waited for.
  static void wait();
};

/// A named set of futures that can be waited for together. Every member is safe from any thread.
class AsyncPool {
 public:
  explicit AsyncPool(fbstring name);
  /// Logs "AsyncPool::~AsyncPool() not empty!" at error level when futures remain; destroying
  /// them waits for their asynchronous tasks.
  ~AsyncPool();
  AsyncPool(const AsyncPool&) = delete;
  AsyncPool& operator=(const AsyncPool&) = delete;

  /// Records `future`.
  void add(std::future<void> future);

  /// Starts `fn` at once on a new thread (never deferred) and records its future; the start and
  /// the record happen under the pool's lock. Throws std::system_error when no thread can be
  /// created.
  void add_async(std::function<void()> fn);

  /// Waits for every recorded future in order and forgets them. A future holding an exception
  /// rethrows it here: the futures up to that one are forgotten, the later ones stay recorded.
  void join_all();

  const fbstring& name() const { return m_name; }
  /// Number of recorded futures.
  std::size_t size() const;

 private:
  fbstring m_name;
  std::vector<std::future<void>> m_futures;
  mutable std::mutex m_mutex;
};

/// The process-wide pool named "tarn::core::utils"; the parallel memory copies use it.
extern AsyncPool g_tp;

/// Owns one standard thread, started by the constructor. Use from one owner thread.
class thread {
 public:
  explicit thread(std::function<void()> fn);
  /// Joins the thread when it is still joinable, so destroying a running wrapper waits for it.
  ~thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  /// Waits for the thread to end. Throws std::system_error when it is not joinable.
  void join();
  /// True while the thread has not been joined.
  bool joinable() const;

 private:
  std::unique_ptr<std::thread> m_thread;
};

}  // namespace core
}  // namespace tarn
