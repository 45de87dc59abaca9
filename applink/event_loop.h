// One thread's event loop, for objects whose state belongs to that thread alone: they are changed
// only by handlers run here. Any thread may post to it; timers are used on the loop's thread only.
// Objects handed over with `retire` stay owned by the loop until they say they are done.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tq {

class EventLoop {
 public:
  /// A loop that does not run yet.
  EventLoop();
  /// Stops a `run` still going on another thread and waits until it has returned (a handler
  /// running on the loop must not destroy it: the process ends with a message). Then refuses
  /// further posts from any thread, drops the retired objects, then the handlers still queued
  /// without calling them.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Runs handlers on the calling thread until `stop`, even while none is queued. May be called
  /// again after it returned; returns at once while another thread runs the loop or once the
  /// loop is being destroyed.
  void run();
  /// Makes `run` return after the handler it is running; handlers still queued stay queued.
  /// Callable from any thread.
  void stop();

  /// Queues `handler` to run on the loop's thread, after those queued before it. Callable from any
  /// thread; once the loop is being destroyed the handler is dropped without being called.
  void post(std::function<void()> handler);

  /// True on the thread inside `run`.
  bool in_loop() const;

  /// Keeps `object` alive on the loop until `done()` holds (checked on the loop, at once and then
  /// every 20 ms), or until the loop is destroyed. For a connection that is still closing when its
  /// owner lets go of it. On the loop's thread only.
  void retire(std::shared_ptr<void> object, std::function<bool()> done);
  /// True while a retired object is still kept: its `done()` has not been seen to hold. On the
  /// loop's thread only.
  bool has_retired() const;

  /// A one-shot timer on a loop. Use it on the loop's thread only; destroying it cancels it.
  class Timer {
   public:
    explicit Timer(EventLoop& loop);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Calls `handler` on the loop after `delay`, replacing any earlier request.
    void start(std::chrono::milliseconds delay, std::function<void()> handler);
    /// As above, at `when`.
    void start_at(std::chrono::steady_clock::time_point when, std::function<void()> handler);
    /// The handler will not be called.
    void cancel();
    /// A handler is due.
    bool pending() const;

   private:
    struct State;
    std::shared_ptr<State> m_state;
  };

  /// The loop's inner part; only applink's own sources use it.
  struct Impl;
  Impl& impl() { return *m_impl; }

 private:
  void check_retired();

  std::unique_ptr<Impl> m_impl;
};

}  // namespace tq
