#include "core/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/desktop.h"
#include "tests/core/captured_log.h"

namespace tarn::core {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// Waits until `done()` holds, polling; false when the deadline passes first.
template <class Pred>
bool eventually(Pred done, std::chrono::seconds limit = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate jobs wait at until the test opens it (or the deadline passes). Going out of scope opens
// it and waits until every job has left pass(), so a test that returns (or fails an assertion)
// while jobs still wait never leaves them looking at a gate that is gone.
class Gate {
 public:
  ~Gate() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_inside == 0; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  /// How many jobs wait inside pass() now.
  int waiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inside;
  }
  void pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_inside;
    m_cv.wait_for(lock, kDeadline, [this] { return m_open; });
    --m_inside;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
  int m_inside = 0;
};

// Records job numbers in the order they ran.
struct RunLog {
  std::mutex mutex;
  std::vector<int> order;
  void add(int i) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(i);
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size();
  }
};

std::vector<int> iota(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

struct TaskManagerTest : ::testing::Test {
  void TearDown() override { task_manager::stop(); }
};

TEST_F(TaskManagerTest, OneWorkerRunsJobsOneAtATimeInEnqueueOrder) {
  task_manager::start(1);
  RunLog log;
  std::atomic<int> inside{0}, overlap{0};
  for (int i = 0; i < 50; ++i) {
    task_manager::enqueue("job", [&, i] {
      if (inside.fetch_add(1) != 0) ++overlap;
      log.add(i);
      inside.fetch_sub(1);
    });
  }
  ASSERT_TRUE(eventually([&] { return log.size() == 50; }));
  EXPECT_EQ(log.order, iota(50));
  EXPECT_EQ(overlap.load(), 0);
}

TEST_F(TaskManagerTest, StatusListsWaitingNamesOldestFirstAndTheRunningJob) {
  task_manager::start(1);
  EXPECT_TRUE(task_manager::busy());  // nothing waiting yet
  Gate gate;
  std::atomic<bool> started{false};
  task_manager::enqueue("", [&] {
    started = true;
    gate.pass();
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  task_manager::enqueue("first", [] {});
  task_manager::enqueue("second", [] {});
  EXPECT_FALSE(task_manager::busy());

  fbvector<fbstring> queued = {"stale"};
  fbvector<job_status> running(3);
  task_manager::get_status(queued, running);
  EXPECT_EQ(queued, (fbvector<fbstring>{"first", "second"}));
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].name, "<no-name>");
  EXPECT_EQ(running[0].worker_index, 0u);

  gate.open();
  ASSERT_TRUE(eventually([] {
    fbvector<fbstring> q;
    fbvector<job_status> r;
    task_manager::get_status(q, r);
    return q.empty() && r.empty();
  }));
  EXPECT_TRUE(task_manager::busy());
}

TEST_F(TaskManagerTest, WithoutWorkersJobsWaitUntilStopDropsThem) {
  task_manager::start(0);
  auto witness = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  task_manager::enqueue("never", [witness, &ran] { ++ran; });
  EXPECT_FALSE(task_manager::busy());
  EXPECT_EQ(witness.use_count(), 2);
  task_manager::stop();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(witness.use_count(), 1);  // the dropped job is gone, not leaked
  EXPECT_TRUE(task_manager::busy());  // stopped
}

TEST_F(TaskManagerTest, FullRingWithoutWorkersThrowsInsteadOfWaitingForever) {
  task_manager::start(0);
  for (int i = 0; i < 512; ++i) task_manager::enqueue("j" + std::to_string(i), [] {});
  EXPECT_THROW(task_manager::enqueue("one too many", [] {}), std::length_error);
  fbvector<fbstring> queued;
  fbvector<job_status> running;
  task_manager::get_status(queued, running);
  ASSERT_EQ(queued.size(), 512u);
  EXPECT_EQ(queued.front(), "j0");  // nothing was overwritten
  EXPECT_EQ(queued.back(), "j511");
}

TEST_F(TaskManagerTest, FullRingMakesEnqueueWaitForAWorkerAndLosesNothing) {
  task_manager::start(1);
  Gate gate;
  std::atomic<bool> started{false};
  task_manager::enqueue("blocker", [&] {
    started = true;
    gate.pass();
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  RunLog log;
  for (int i = 0; i < 512; ++i) task_manager::enqueue("job", [&log, i] { log.add(i); });

  std::atomic<bool> returned{false};
  std::thread late([&] {
    task_manager::enqueue("late", [&log] { log.add(512); });
    returned = true;
  });
  // While the worker is held the ring stays full and the late job is not in it.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  fbvector<fbstring> queued;
  fbvector<job_status> running;
  task_manager::get_status(queued, running);
  EXPECT_EQ(queued.size(), 512u);
  EXPECT_EQ(queued.back(), "job");

  gate.open();
  ASSERT_TRUE(eventually([&] { return log.size() == 513; }));
  late.join();
  EXPECT_EQ(log.order, iota(513));
}

// A full ring lets the enqueue in once a worker has taken a job, even when the jobs that would
// free more room are themselves waiting for the enqueuing thread.
TEST_F(TaskManagerTest, FullRingLetsTheEnqueueInWhenTheOtherJobsWaitForIt) {
  task_manager::start(2);
  Gate first, second;
  std::atomic<int> holding{0};
  for (int i = 0; i < 2; ++i) {
    task_manager::enqueue("hold", [&] {
      ++holding;
      first.pass();
    });
  }
  ASSERT_TRUE(eventually([&] { return holding.load() == 2; }));
  std::atomic<int> ran{0};
  // The first two jobs of the full ring wait until the late enqueue has returned.
  for (int i = 0; i < 512; ++i) {
    task_manager::enqueue("job", [&, i] {
      if (i < 2) second.pass();
      ++ran;
    });
  }
  std::atomic<bool> returned{false};
  std::thread late([&] {
    task_manager::enqueue("late", [&] { ++ran; });
    returned = true;
  });
  first.open();  // the workers take the two waiting jobs: two slots free, then nothing moves
  // Well before the gates give up waiting.
  const bool entered = eventually([&] { return returned.load(); }, kDeadline / 4);
  second.open();
  late.join();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(eventually([&] { return ran.load() == 513; }));
}

// Several producers against two workers through many turns of the ring: every job runs once.
TEST_F(TaskManagerTest, ManyProducersThroughAFullRingLoseAndRepeatNothing) {
  task_manager::start(2);
  constexpr int kProducers = 3;
  constexpr int kJobsEach = 3000;
  std::vector<std::atomic<int>> runs(kProducers * kJobsEach);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kJobsEach; ++i) {
        task_manager::enqueue("p", [&runs, k = p * kJobsEach + i] { ++runs[k]; });
      }
    });
  }
  // Status reads race with all of it.
  fbvector<fbstring> queued;
  fbvector<job_status> running;
  for (int i = 0; i < 100; ++i) task_manager::get_status(queued, running);
  for (auto& t : producers) t.join();
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : runs) {
      if (r.load() == 0) return false;
    }
    return true;
  }));
  for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << k;
}

// Callers outside the pool keep enqueueing while the owner stops the manager: each call either
// places its job or throws std::logic_error, and stop never frees the manager under a call that is
// still inside it (ThreadSanitizer and AddressSanitizer see any such touch).
TEST_F(TaskManagerTest, StopWhileOutsideCallersEnqueue) {
  constexpr int kRounds = 200;
  constexpr int kProducers = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    task_manager::start(1);
    std::atomic<int> placed{0};
    std::atomic<int> producing{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&] {
        ++producing;
        try {
          for (;;) {
            task_manager::enqueue("p", [] {});
            ++placed;
          }
        } catch (const std::logic_error&) {
          // Not started any more: the manager has stopped.
        }
      });
    }
    ASSERT_TRUE(eventually([&] { return producing.load() == kProducers && placed.load() > 0; }));
    task_manager::stop();
    for (auto& t : producers) t.join();
  }
}

TEST_F(TaskManagerTest, AJobFillingTheRingOfItsOnlyWorkerGetsLengthError) {
  task_manager::start(1);
  std::atomic<int> outcome{0};  // 1: threw length_error, 2: returned
  task_manager::enqueue("filler", [&] {
    try {
      for (int i = 0; i < 513; ++i) task_manager::enqueue("x", [] {});
      outcome = 2;
    } catch (const std::length_error&) {
      outcome = 1;
    }
  });
  ASSERT_TRUE(eventually([&] { return outcome.load() != 0; }));
  EXPECT_EQ(outcome.load(), 1);
}

TEST_F(TaskManagerTest, AllHardwareThreadsStartsOneWorkerPerHardwareThread) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  task_manager::start(task_manager::all_hardware_threads);
  // Every job waits inside the gate until all have started: only as many workers as jobs get
  // them all there. (Counted by the gate itself, so none is still on its way in when it goes.)
  Gate gate;
  for (unsigned i = 0; i < hw; ++i) task_manager::enqueue("w", [&] { gate.pass(); });
  ASSERT_TRUE(eventually([&] { return gate.waiting() == static_cast<int>(hw); }));
  fbvector<fbstring> queued;
  fbvector<job_status> running;
  task_manager::get_status(queued, running);
  EXPECT_EQ(running.size(), hw);
  for (unsigned i = 0; i < running.size(); ++i) EXPECT_EQ(running[i].worker_index, i);
  gate.open();
}

TEST_F(TaskManagerTest, MisuseGivesClearErrors) {
  EXPECT_THROW(task_manager::enqueue("x", [] {}), std::logic_error);
  EXPECT_THROW(task_manager::start(-1), std::invalid_argument);
  task_manager::stop();  // not started: nothing happens
  task_manager::start(1);
  EXPECT_THROW(task_manager::start(1), std::logic_error);
}

TEST_F(TaskManagerTest, AThrowingJobIsLoggedAndTheWorkerGoesOn) {
  testing::CapturedLog log;
  task_manager::start(1);
  std::atomic<bool> after{false};
  task_manager::enqueue("bad", [] { throw std::runtime_error("boom"); });
  task_manager::enqueue("good", [&] { after = true; });
  ASSERT_TRUE(eventually([&] { return after.load(); }));
  task_manager::stop();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"task_manager: job 'bad' failed: boom"});
}

TEST(TaskQueue, ExecuteAllKeepsUnfinishedTasksInOrder) {
  task_queue q;
  std::vector<int> ran;
  q.queue([&] { return ran.push_back(1), true; });
  q.queue([&] { return ran.push_back(2), false; });
  q.queue([&] { return ran.push_back(3), true; });
  q.execute_all();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(q.size(), 1u);
  q.execute_all();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 2}));

  // Queued during a pass: not run in it, and ahead of the unfinished ones put back.
  task_queue r;
  ran.clear();
  r.queue([&] {
    r.queue([&] { return ran.push_back(20), true; });
    return ran.push_back(10), false;
  });
  r.execute_all();
  EXPECT_EQ(ran, (std::vector<int>{10}));
  r.execute_all();
  EXPECT_EQ(ran, (std::vector<int>{10, 20, 10}));
}

TEST(TaskQueue, ExecuteAllThatThrowsKeepsTheRestOfThePass) {
  task_queue q;
  std::vector<int> ran;
  q.queue([&] { return ran.push_back(1), false; });
  q.queue([&]() -> bool { throw std::runtime_error("boom"); });
  q.queue([&] { return ran.push_back(3), true; });
  EXPECT_THROW(q.execute_all(), std::runtime_error);
  EXPECT_EQ(q.size(), 2u);
  q.execute_all();
  EXPECT_EQ(ran, (std::vector<int>{1, 1, 3}));
}

TEST(TaskQueue, ExecuteOneRunsTheOldestOnceAndDropsIt) {
  task_queue q;
  q.execute_one();  // empty: nothing happens
  std::vector<int> ran;
  q.queue([&] { return ran.push_back(1), false; });
  q.queue([&] { return ran.push_back(2), false; });
  q.execute_one();
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_EQ(q.size(), 1u);
  q.execute_one();
  q.execute_one();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(q.size(), 0u);
}

TEST(Dispatcher, QueueRunsOnTheThreadThatDrainsTheMainQueue) {
  std::thread::id ran_on;
  std::thread([&] { dispatcher::queue([&] { ran_on = std::this_thread::get_id(); }); }).join();
  dispatcher::wait();
  EXPECT_EQ(ran_on, std::thread::id());  // not yet: only the drain runs it
  EXPECT_EQ(utils::drain_main_queue(), 1u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(AsyncPool, DestroyingANonEmptyPoolLogsOnce) {
  testing::CapturedLog log;
  {
    AsyncPool empty("empty");
    empty.add_async([] {});
    empty.join_all();
  }
  {
    AsyncPool pool("pool");
    pool.add_async([] {});
    pool.add_async([] {});
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"AsyncPool::~AsyncPool() not empty!"});
  EXPECT_EQ(g_tp.name(), "tarn::core::utils");
}

TEST(AsyncPool, JoinAllWaitsForEveryFutureAndRethrows) {
  AsyncPool pool("p");
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) pool.add_async([&] { ++done; });
  std::promise<void> later;
  pool.add(later.get_future());
  std::thread setter([&] { later.set_value(); });
  pool.join_all();
  setter.join();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(pool.size(), 0u);

  pool.add_async([] { throw std::runtime_error("chunk failed"); });
  pool.add_async([&] { ++done; });
  EXPECT_THROW(pool.join_all(), std::runtime_error);
  EXPECT_EQ(pool.size(), 1u);  // the one after the failure stays
  pool.join_all();
  EXPECT_EQ(done.load(), 5);
}

TEST(Thread, RunsAtOnceAndJoins) {
  std::atomic<bool> ran{false};
  thread t([&] { ran = true; });
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(t.joinable());
  {
    Gate gate;
    thread running([&] { gate.pass(); });
    gate.open();
  }  // destroyed while joinable: waits instead of ending the process
}

}  // namespace
}  // namespace tarn::core
