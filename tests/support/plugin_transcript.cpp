#include "tests/support/plugin_transcript.h"

#include "tests/support/ws_peer.h"

namespace tarn::testing {

PluginTranscript::PluginTranscript(bool stamped) : m_stamped(stamped) {}

std::function<void(const std::string&)> PluginTranscript::sink() {
  return [this](const std::string& line) {
    std::string entry = "  ";
    if (m_stamped) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - m_started);
      entry += std::to_string(ms.count()) + " ms ";
    }
    entry += line + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    m_output += entry;
  };
}

std::string PluginTranscript::text(const WsPeer& host, const WsPeer* app) const {
  std::string text = "plugin output:\n";
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    text += m_output;
  }
  text += "host received:\n";
  for (const std::string& frame : host.texts()) text += "  " + frame + "\n";
  if (app != nullptr) {
    text += "application received:\n";
    for (const std::string& frame : app->texts()) text += "  " + frame + "\n";
  }
  return text;
}

}  // namespace tarn::testing
