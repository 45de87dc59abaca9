// Polling for a condition another thread brings about. Header-only, so every test binary can use
// it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tarn::testing {

/// Polls `condition` every millisecond until it holds; false when `timeout` passes first.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tarn::testing
