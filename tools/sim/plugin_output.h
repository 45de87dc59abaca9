// What the plugin writes on its standard output, counted as it arrives: the application link's
// lines ("OnOpen", "OnClose", "send_action", ...) are the only ones expected; anything else is
// counted as unexpected and its first few kept. The handler runs on the child's reader thread;
// the counters and waits may be used from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarn::sim {

class PluginOutput {
 public:
  /// With `echo`, every line is also said as "plugin> line".
  explicit PluginOutput(bool echo) : m_echo(echo) {}

  /// Counts one line (without its newline).
  void operator()(const std::string& line);

  /// Waits until a link is open (the plugin reopened it, in the background or for a press);
  /// false when the deadline passes first.
  bool wait_link_open(std::chrono::milliseconds timeout) const;
  /// Waits until every link that opened has ended again; false when the deadline passes first.
  bool wait_links_ended(std::chrono::milliseconds timeout) const;

  /// The first few unexpected lines, for a report.
  std::vector<std::string> unexpected_samples() const;

  /// The last lines read (at most kRecent), each with the time it arrived, for a failure report.
  static constexpr std::size_t kRecent = 40;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> recent() const;

  std::atomic<long> opens{0};
  std::atomic<long> closes{0};
  std::atomic<long> fails{0};
  std::atomic<long> sends{0};  ///< "send_action": a frame handed to the application link
  std::atomic<long> unexpected{0};

 private:
  const bool m_echo;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_unexpected_samples;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> m_recent;
};

}  // namespace tarn::sim
