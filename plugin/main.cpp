// Entry point of the plugin executable, as the Stream Deck host starts it:
//   tarnvistrel-streamdeck -port P -pluginUUID U -registerEvent E -info JSON
// (the four pairs in any order). Exit status 1 when the command line is rejected, 0 once the
// host connection has ended. Standard output carries the application link's lines and the
// plugin's notes about its settings; nothing goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostlink/ESDConnectionManager.h"
#include "hostlink/ESDLocalizer.h"
#include "plugin/MyStreamDeckPlugin.h"
#include "plugin/host_language.h"
#include "plugin/stdout_lines.h"

int main(int argc, const char* const argv[]) {
  if (argc != 9) return 1;
  // The application link reports its events as lines; let whoever reads them (the host's log,
  // a terminal, a pipe) see each line as it happens.
  SendStdoutLinesAsWritten();

  int port = 0;
  std::string pluginUUID;
  std::string registerEvent;
  std::string info;
  for (int k = 0; k < 4; ++k) {
    const std::string option = argv[2 * k + 1];
    const char* value = argv[2 * k + 2];
    if (option == "-port") {
      port = std::atoi(value);
    } else if (option == "-pluginUUID") {
      pluginUUID = value;
    } else if (option == "-registerEvent") {
      registerEvent = value;
    } else if (option == "-info") {
      info = value;
    }
  }
  if (port == 0 || pluginUUID.empty() || registerEvent.empty() || info.empty()) return 1;

  // The connection manager lives until the process ends, never destroyed; the static pointer
  // keeps it reachable to the end, so leak checkers do not count it.
  auto* plugin = new MyStreamDeckPlugin(info);

  ESDLocalizer::Initialize(HostLanguage(info));

  static auto* connectionManager =
      new ESDConnectionManager(port, pluginUUID, registerEvent, info, plugin);
  connectionManager->Run();

  // No host event comes any more. The plugin's loop and its links end with it here, within its
  // close wait, before the process's static objects go away under them.
  delete plugin;
  return 0;
}
