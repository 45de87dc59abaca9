#include "tools/sim/scripted.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/sim/actions.h"
#include "tools/sim/host_peer.h"
#include "tools/sim/transcript.h"

namespace tarn::sim {

using testing::WsPeer;

int run_scripted(Simulation& sim) {
  WsPeer& host = sim.host;
  WsPeer* app = sim.app;
  std::optional<WsPeer>& app_peer = sim.app_peer;
  Session session(host, app);
  const auto action = [](int channel) { return action_uuid(channel); };
  int failures = 0;
  KeyStates keys(host, 1);
  const std::vector<std::string> contexts = {"ctx1", "ctx2", "ctx3"};
  for (int i = 1; i <= 3; ++i) {
    // ctx3 shows "Offline", as a host keeps it in the profile from an earlier run.
    const int shown = i == 3 ? 1 : 0;
    keys.shows("ctx" + std::to_string(i), shown);
    host.send_text(key_event("willAppear", action(i), "ctx" + std::to_string(i), shown));
    say("host -> willAppear " + action(i) + " on ctx" + std::to_string(i) + ", showing state " +
        std::to_string(shown));
  }
  keys.wait_all(contexts, app ? 0 : 1, std::chrono::seconds(2), true);
  for (int channel : {1, 7, 12}) {
    if (app && session.press(action(channel), "ctx1") < 0) ++failures;
  }
  if (!app) session.press(action(1), "ctx1");
  say("host -> keyDown with a malformed identifier (nothing must reach the application)");
  const double malformed = session.press(std::string(kActionPrefix) + "X", "ctx1",
                                         std::chrono::milliseconds(300), false);
  say(malformed < 0 ? "  dropped, as expected" : "  a frame arrived: wrong");
  if (malformed >= 0) ++failures;
  if (app) {
    say("application drops the link");
    app->drop();
    keys.wait_all(contexts, 1, std::chrono::seconds(2), true);
    say("next press restores it:");
    if (session.press(action(3), "ctx3") < 0) ++failures;
    if (session.press(action(4), "ctx3") < 0) ++failures;
    keys.wait_all(contexts, 0, std::chrono::seconds(2), true);

    say("application stops");
    const std::uint16_t port = app->port();
    app_peer.reset();
    const double offline = keys.wait_all(contexts, 1, std::chrono::seconds(10), true);
    if (offline < 0) ++failures;
    say(offline < 0 ? "  the keys did not turn offline" : "  every key shows Offline");
    say("application starts again (no key is pressed)");
    app_peer.emplace(port);
    const double ready = keys.wait_all(contexts, 0, std::chrono::seconds(15), true);
    char text[120];
    std::snprintf(text, sizeof(text), "  every key shows Ready, %.0f ms after the start", ready);
    if (ready < 0) ++failures;
    say(ready < 0 ? "  the keys did not turn ready" : text);
    if (session.press(action(5), "ctx1") < 0) ++failures;
  }
  return failures;
}

int run_interactive(Simulation& sim) {
  Session session(sim.host, sim.app);
  say("type a channel number per line (end with Ctrl-D)");
  std::string line;
  int n = 0;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    session.press(kActionPrefix + line, "ctx" + std::to_string(n++));
  }
  return 0;
}

}  // namespace tarn::sim
