// The application's side of the simulation: the address the plugin is to reach and the
// configuration file that tells it so. The simulated application itself is a loopback WsPeer.
// Single-threaded set-up code; it sets this process's HOME.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::sim {

/// Writes an application configuration at `path` naming `host`:`port` as the Stream Deck
/// endpoint, creating its folder.
void write_app_config(const std::string& path, const std::string& host, int port);

/// Makes `home` this process's HOME and writes the application's configuration below it, as
/// write_app_config. Returns the configuration file's path.
std::string write_app_config_in_home(const std::string& home, const std::string& host, int port);

}  // namespace tarn::sim
