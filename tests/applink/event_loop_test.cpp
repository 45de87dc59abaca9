// The event loop's end: destroying a loop that another thread still runs waits for that run, and
// what is left on it (queued handlers, retired objects) is dropped without being called.
#include "applink/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tq {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, DestroyedWhileAnotherThreadRunsItWaitsForTheRunningHandler) {
  auto loop = std::make_unique<EventLoop>();
  std::thread runner([&loop] { loop->run(); });
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  loop->post([&] {
    started = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  auto queued = std::make_shared<int>(0);
  std::weak_ptr<int> queued_seen = queued;
  std::atomic<bool> queued_ran{false};
  loop->post([&queued_ran, queued = std::move(queued)] { queued_ran = true; });
  while (!started) std::this_thread::yield();

  loop.reset();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(queued_seen.expired());
  runner.join();
}

TEST(EventLoop, RetiredObjectLivesUntilItIsDoneOrTheLoopEnds) {
  auto loop = std::make_unique<EventLoop>();
  std::thread runner([&loop] { loop->run(); });
  std::atomic<bool> first_done{false};
  std::weak_ptr<int> first;
  std::weak_ptr<int> second;
  std::atomic<bool> retired{false};
  loop->post([&] {
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    first = a;
    second = b;
    loop->retire(std::move(a), [&first_done] { return first_done.load(); });
    loop->retire(std::move(b), [] { return false; });  // never done by itself
    retired = true;
  });
  while (!retired) std::this_thread::yield();
  std::this_thread::sleep_for(60ms);  // a few of the loop's checks
  std::atomic<bool> both_kept{false};
  std::atomic<bool> asked{false};
  loop->post([&] {
    both_kept = !first.expired() && !second.expired();
    asked = true;
  });
  while (!asked) std::this_thread::yield();
  EXPECT_TRUE(both_kept);

  first_done = true;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::atomic<bool> first_gone{false};
  while (!first_gone && std::chrono::steady_clock::now() < deadline) {
    std::atomic<bool> looked{false};
    loop->post([&] {
      first_gone = first.expired() && !second.expired();
      looked = true;
    });
    while (!looked) std::this_thread::yield();
    if (!first_gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(first_gone);

  loop.reset();  // stops the run still going, then drops what is retired
  EXPECT_TRUE(second.expired());
  runner.join();
}

}  // namespace
}  // namespace tq
