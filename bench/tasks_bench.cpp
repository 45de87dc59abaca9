// task_manager throughput, from the first enqueue to the last job's end, with two workers,
// against the pool one would otherwise write: two threads on a locked queue of std::function
// ("locked_queue", the goal's yardstick), and the same queue held to 512 waiting jobs, where the
// producer waits for a worker as task_manager's ring makes it ("locked_queue_512").
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "core/tasks.h"

namespace tarn::bench {
namespace {

constexpr int kWorkers = 2;
constexpr int kJobsPerIteration = 10000;

void wait_for(const std::atomic<int>& done, int count) {
  while (done.load(std::memory_order_acquire) < count) std::this_thread::yield();
}

void task_manager_jobs(benchmark::State& state) {
  core::task_manager::start(kWorkers);
  std::atomic<int> done{0};
  const fbstring name = "bench";
  for (auto _ : state) {
    done.store(0, std::memory_order_relaxed);
    for (int i = 0; i < kJobsPerIteration; ++i) {
      core::task_manager::enqueue(name, [&done] { done.fetch_add(1, std::memory_order_release); });
    }
    wait_for(done, kJobsPerIteration);
  }
  core::task_manager::stop();
  state.SetItemsProcessed(state.iterations() * kJobsPerIteration);
}

// The yardstick: a locked queue and a condition variable; unbounded unless given a capacity.
class PlainPool {
 public:
  explicit PlainPool(int workers, std::size_t capacity = 0) : m_capacity(capacity) {
    for (int i = 0; i < workers; ++i) m_threads.emplace_back([this] { run(); });
  }
  ~PlainPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_ready.notify_all();
    for (auto& t : m_threads) t.join();
  }
  void enqueue(std::function<void()> fn) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_capacity != 0) {
        m_room.wait(lock, [this] { return m_jobs.size() < m_capacity; });
      }
      m_jobs.push_back(std::move(fn));
    }
    m_ready.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      if (m_capacity != 0) m_room.notify_one();
      job();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::condition_variable m_room;
  std::deque<std::function<void()>> m_jobs;
  const std::size_t m_capacity;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

void plain_pool_jobs(benchmark::State& state, std::size_t capacity) {
  PlainPool pool(kWorkers, capacity);
  std::atomic<int> done{0};
  for (auto _ : state) {
    done.store(0, std::memory_order_relaxed);
    for (int i = 0; i < kJobsPerIteration; ++i) {
      pool.enqueue([&done] { done.fetch_add(1, std::memory_order_release); });
    }
    wait_for(done, kJobsPerIteration);
  }
  state.SetItemsProcessed(state.iterations() * kJobsPerIteration);
}

}  // namespace

void register_tasks() {
  benchmark::RegisterBenchmark("task_manager/10000_jobs/ours", task_manager_jobs)->UseRealTime();
  benchmark::RegisterBenchmark("task_manager/10000_jobs/locked_queue", plain_pool_jobs, 0)
      ->UseRealTime();
  benchmark::RegisterBenchmark("task_manager/10000_jobs/locked_queue_512", plain_pool_jobs, 512)
      ->UseRealTime();
}

}  // namespace tarn::bench
