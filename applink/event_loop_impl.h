// The inner part of tq::EventLoop, shared by applink's sources only: the asio loop and the gate
// through which other threads post to it. Never included by a public header.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "applink/event_loop.h"

namespace tq {

/// Lets threads that may outlive the loop (a name lookup that never returns) post to it: once the
/// loop is going away the gate is shut and their handlers are dropped.
class LoopGate {
 public:
  explicit LoopGate(asio::io_context& io) : m_io(&io) {}
  /// False (and `handler` dropped) once shut.
  bool post(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_io == nullptr) return false;
    asio::post(*m_io, std::move(handler));
    return true;
  }
  void shut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_io = nullptr;
  }

 private:
  std::mutex m_mutex;
  asio::io_context* m_io;
};

struct EventLoop::Impl {
  struct Retired {
    std::shared_ptr<void> object;
    std::function<bool()> done;
  };

  // Declared first, so it is destroyed last: the retired objects go before it, the handlers
  // queued in it after them.
  asio::io_context io{1};
  std::shared_ptr<LoopGate> gate = std::make_shared<LoopGate>(io);
  std::atomic<std::thread::id> runner{};
  // Whether a thread is inside `run`, and whether the loop is being destroyed: the destructor
  // stops a loop that still runs and waits for `run` to return.
  std::mutex run_mutex;
  std::condition_variable run_ended;
  bool running = false;
  bool destroying = false;
  std::vector<Retired> retired;
  std::unique_ptr<EventLoop::Timer> retired_check;
};

}  // namespace tq
