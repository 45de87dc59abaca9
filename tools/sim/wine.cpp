#include "tools/sim/wine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>
#include <vector>

#include "tools/sim/transcript.h"

extern char** environ;

namespace tarn::sim {
namespace {

namespace stdfs = std::filesystem;

// Runs `argv` with WINEPREFIX and WINEDEBUG set, its output thrown away; its exit status, or
// -1. No other descriptor of ours goes with it: the wine server it may start outlives the run,
// and would keep the simulated peers' ports bound (and a pipe of ours open).
int run_wine_tool(const std::vector<std::string>& argv, const std::string& prefix) {
  std::vector<std::string> env_text{"WINEPREFIX=" + prefix, "WINEDEBUG=-all"};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("WINEPREFIX=", 0) != 0 && entry.rfind("WINEDEBUG=", 0) != 0) {
      env_text.push_back(entry);
    }
  }
  std::vector<char*> env;
  for (std::string& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> args_c;
  for (std::string& arg : args) args_c.push_back(arg.data());
  args_c.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, args_c[0], &actions, nullptr, args_c.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The wine server that comes with the loader `wine64`, in its folder.
std::string wineserver_beside(const std::string& wine64) {
  return (stdfs::path(wine64).parent_path() / "wineserver").string();
}

}  // namespace

std::string find_wine64() {
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t end = std::min(list.find(':', at), list.size());
      const std::string candidate = list.substr(at, end - at) + "/wine64";
      if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      at = end + 1;
    }
  }
  if (::access("/usr/lib/wine/wine64", X_OK) == 0) return "/usr/lib/wine/wine64";
  return "";
}

std::optional<WineRun> WineRun::start(const std::string& temp_root) {
  const std::string wine64 = find_wine64();
  if (wine64.empty()) {
    std::cerr << "streamdeck-sim: wine64 is missing (Debian's wine64; scripts/install-deps), so "
                 "the Windows executable cannot run here\n";
    return std::nullopt;
  }
  const char* given = std::getenv("WINEPREFIX");
  if (given && *given && stdfs::exists(stdfs::path(given) / "drive_c/windows")) {
    say("wine prefix      " + std::string(given) + " (WINEPREFIX)");
    // Its server is the owner's to keep up (the test suite's fixture does): a persistent one
    // started here would outlive the run.
    return WineRun(wine64, given, false);
  }
  const std::string prefix = temp_root + "/wine-prefix";
  say("wine prefix      " + prefix + " (made for this run)");
  std::error_code ec;
  stdfs::create_directories(prefix, ec);
  // The server first, persistent until killed: wineboot uses it, and Wine's start and exit
  // (about 0.5 s and 2 s without it) are not counted as the plugin's.
  WineRun run(wine64, prefix, true);
  run_wine_tool({wineserver_beside(wine64), "-p"}, prefix);
  if (run_wine_tool({wine64, "wineboot", "-i"}, prefix) != 0 ||
      !stdfs::exists(stdfs::path(prefix) / "drive_c/windows")) {
    std::cerr << "streamdeck-sim: wine64 wineboot -i could not make the prefix " << prefix << "\n";
    return std::nullopt;
  }
  return std::optional<WineRun>(std::move(run));
}

WineRun::WineRun(WineRun&& other) noexcept
    : m_wine64(std::move(other.m_wine64)),
      m_prefix(std::move(other.m_prefix)),
      m_owned(std::exchange(other.m_owned, false)) {}

WineRun::~WineRun() {
  if (!m_owned) return;
  const std::string server = wineserver_beside(m_wine64);
  // -k ends the server and every Wine process of the prefix; -w waits until it has gone, so the
  // prefix can be removed after it.
  run_wine_tool({server, "-k"}, m_prefix);
  run_wine_tool({server, "-w"}, m_prefix);
}

bool WineRun::write_launcher(const std::string& path, const std::string& exe) const {
  std::ofstream script(path);
  script << "#!/bin/sh\nWINEPREFIX=" << quoted(m_prefix) << " WINEDEBUG=-all exec "
         << quoted(m_wine64) << " " << quoted(exe) << " \"$@\"\n";
  script.close();
  return script && ::chmod(path.c_str(), 0755) == 0;
}

}  // namespace tarn::sim
