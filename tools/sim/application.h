// The application's side of the simulation: the address the plugin is to reach and the
// configuration file that tells it so. The simulated application itself is a loopback WsPeer.
// Single-threaded set-up code; it sets this process's HOME, once.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::sim {

/// The application address a configuration names, and the file it came from.
struct ConfiguredAddress {
  std::string host;
  int port = 0;
  std::string file;  ///< empty when there was none and the defaults hold
  std::string text() const { return host + ":" + std::to_string(port); }
};

/// Makes `home` this process's HOME and reads the application's configuration below it with the
/// plugin's own code: this version's file, else the newest earlier version's (whose window
/// layout that code then copies over, as the plugin's start does), else the defaults. Call once
/// per process: the configuration code keeps what it read first.
ConfiguredAddress read_app_config_in_home(const std::string& home);

/// Writes an application configuration at `path` naming `host`:`port` as the Stream Deck
/// endpoint, creating its folder.
void write_app_config(const std::string& path, const std::string& host, int port);

/// Makes `home` this process's HOME and writes the application's configuration below it, as
/// write_app_config. Returns the configuration file's path.
std::string write_app_config_in_home(const std::string& home, const std::string& host, int port);

}  // namespace tarn::sim
