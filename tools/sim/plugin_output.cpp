#include "tools/sim/plugin_output.h"

#include <thread>

#include "tools/sim/transcript.h"

namespace tarn::sim {

void PluginOutput::operator()(const std::string& line) {
  if (m_echo) say("plugin> " + line);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recent.emplace_back(Clock::now(), line);
    if (m_recent.size() > kRecent) m_recent.pop_front();
  }
  const auto starts = [&line](const char* head) { return line.rfind(head, 0) == 0; };
  if (line == "OnOpen") {
    ++opens;
  } else if (line == "OnClose" || line == "Ping timeout" || line == "Confirm timeout") {
    // A link the plugin gives up on (no answer to a ping, a press not confirmed in time) is
    // closed abortively and ends with that line alone.
    ++closes;
  } else if (line == "OnFail") {
    ++fails;
  } else if (line == "send_action") {
    ++sends;
  } else if (line == "OnMessage" || starts("Failed with reason: ") ||
             starts("> Error closing connection: ")) {
  } else {
    ++unexpected;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_unexpected_samples.size() < 5) m_unexpected_samples.push_back(line);
  }
}

bool PluginOutput::wait_link_open(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (closes.load() >= opens.load()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool PluginOutput::wait_links_ended(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (closes.load() < opens.load()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::vector<std::pair<Clock::time_point, std::string>> PluginOutput::recent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_recent.begin(), m_recent.end()};
}

std::vector<std::string> PluginOutput::unexpected_samples() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_unexpected_samples;
}

}  // namespace tarn::sim
