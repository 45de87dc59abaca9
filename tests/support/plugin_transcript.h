// What a plugin under test wrote and what its peers received, for the message of a failed check.
// The plugin's lines arrive on the child's reader thread; `text` may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace tarn::testing {

class WsPeer;

class PluginTranscript {
 public:
  /// With `stamped`, every line is prefixed with the milliseconds since construction.
  explicit PluginTranscript(bool stamped = true);

  /// The output handler to give ChildProcess::start; it keeps each line. This object must
  /// outlive the child's reader thread.
  std::function<void(const std::string&)> sink();

  /// "plugin output:" with the lines so far, then "host received:" with the host's frames, and,
  /// when `app` is given, "application received:" with its frames.
  std::string text(const WsPeer& host, const WsPeer* app = nullptr) const;

 private:
  const bool m_stamped;
  const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
  mutable std::mutex m_mutex;
  std::string m_output;
};

}  // namespace tarn::testing
