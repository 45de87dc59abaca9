#include "tools/sim/session.h"

#include <cstdio>

#include "tools/sim/host_peer.h"
#include "tools/sim/transcript.h"

namespace tarn::sim {

double Session::press(const std::string& action, const std::string& context,
                      std::chrono::milliseconds wait, bool report) {
  const size_t before = m_app ? m_app->frame_count() : 0;
  const auto sent = Clock::now();
  m_host.send_text(key_event("keyDown", action, context));
  m_host.send_text(key_event("keyUp", action, context));
  if (!m_app) {
    if (report) say("host -> keyDown " + action);
    return -1;
  }
  if (!m_app->wait_for_frames(before + 1, wait)) {
    if (report) say("host -> keyDown " + action + "  (no frame reached the application)");
    return -1;
  }
  const auto frame = m_app->frame(before);
  const double latency = ms_between(sent, frame.received);
  if (report) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f ms", latency);
    say("host -> keyDown " + action + "  => app received " + frame.payload + " after " + text);
  }
  return latency;
}

}  // namespace tarn::sim
