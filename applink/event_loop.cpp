#include "applink/event_loop.h"

#include <asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "applink/event_loop_impl.h"

namespace tq {

namespace {
constexpr std::chrono::milliseconds kRetiredCheck{20};
}  // namespace

EventLoop::EventLoop() : m_impl(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() {
  {
    std::unique_lock<std::mutex> lock(m_impl->run_mutex);
    m_impl->destroying = true;
    if (m_impl->running) {
      // From a handler of its own the loop could never be waited for.
      if (in_loop()) {
        std::fputs("tq::EventLoop destroyed by a handler running on it\n", stderr);
        std::abort();
      }
      m_impl->io.stop();
      m_impl->run_ended.wait(lock, [this] { return !m_impl->running; });
    }
  }
  m_impl->gate->shut();
  m_impl->retired_check.reset();
  m_impl->retired.clear();
}

void EventLoop::run() {
  {
    std::lock_guard<std::mutex> lock(m_impl->run_mutex);
    if (m_impl->destroying || m_impl->running) return;
    m_impl->running = true;
  }
  {
    auto work = asio::make_work_guard(m_impl->io);
    m_impl->runner = std::this_thread::get_id();
    m_impl->io.restart();
    m_impl->io.run();
    m_impl->runner = std::thread::id();
  }  // the guard is done with the loop before a destructor may go on
  std::lock_guard<std::mutex> lock(m_impl->run_mutex);
  m_impl->running = false;
  m_impl->run_ended.notify_all();
}

void EventLoop::stop() { m_impl->io.stop(); }

void EventLoop::post(std::function<void()> handler) { m_impl->gate->post(std::move(handler)); }

bool EventLoop::in_loop() const { return m_impl->runner.load() == std::this_thread::get_id(); }

void EventLoop::retire(std::shared_ptr<void> object, std::function<bool()> done) {
  if (done()) return;  // the object goes now
  Impl& d = *m_impl;
  d.retired.push_back({std::move(object), std::move(done)});
  if (!d.retired_check) d.retired_check = std::make_unique<Timer>(*this);
  if (!d.retired_check->pending())
    d.retired_check->start(kRetiredCheck, [this] { check_retired(); });
}

bool EventLoop::has_retired() const { return !m_impl->retired.empty(); }

void EventLoop::check_retired() {
  Impl& d = *m_impl;
  // Dropped after the walk over the list: a retired object's destructor may retire another.
  std::vector<Impl::Retired> finished;
  for (auto it = d.retired.begin(); it != d.retired.end();) {
    if (it->done()) {
      finished.push_back(std::move(*it));
      it = d.retired.erase(it);
    } else {
      ++it;
    }
  }
  finished.clear();
  if (!d.retired.empty() && !d.retired_check->pending()) {
    d.retired_check->start(kRetiredCheck, [this] { check_retired(); });
  }
}

struct EventLoop::Timer::State {
  explicit State(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  unsigned generation = 0;
  bool pending = false;
};

EventLoop::Timer::Timer(EventLoop& loop) : m_state(std::make_shared<State>(loop.impl().io)) {}

EventLoop::Timer::~Timer() { cancel(); }

void EventLoop::Timer::start(std::chrono::milliseconds delay, std::function<void()> handler) {
  start_at(std::chrono::steady_clock::now() + delay, std::move(handler));
}

void EventLoop::Timer::start_at(std::chrono::steady_clock::time_point when,
                                std::function<void()> handler) {
  State& state = *m_state;
  const unsigned generation = ++state.generation;
  state.pending = true;
  state.timer.expires_at(when);
  // The handler holds the state, so a timer destroyed meanwhile is never touched after it.
  state.timer.async_wait(
      [state_ptr = m_state, generation, handler = std::move(handler)](const std::error_code&) {
        if (state_ptr->generation != generation || !state_ptr->pending) return;
        state_ptr->pending = false;
        handler();
      });
}

void EventLoop::Timer::cancel() {
  if (!m_state) return;
  ++m_state->generation;
  m_state->pending = false;
  m_state->timer.cancel();
}

bool EventLoop::Timer::pending() const { return m_state && m_state->pending; }

}  // namespace tq
