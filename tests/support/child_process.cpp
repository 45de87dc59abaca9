#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char** environ;

namespace tarn::testing {

ChildProcess::~ChildProcess() {
  if (m_pid > 0 && !m_status) {
    kill(m_pid, SIGKILL);
    wait(std::chrono::milliseconds(5000));
  }
  if (m_reader.joinable()) m_reader.join();
}

bool ChildProcess::start(const std::string& executable, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env,
                         LineHandler on_line, const std::string& working_folder) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    m_error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    m_error = std::strerror(rc);
    return false;
  }
  // Each step must hold: a child without its pipe, with our descriptors or in the wrong folder
  // is not the child the caller asked for.
  rc = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  // Nothing else of ours goes to the child: asio opens its sockets without close-on-exec, and a
  // peer's listening socket inherited by the child would keep accepting connections for it
  // after the peer has gone.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (rc == 0 && !working_folder.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  }
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    ::close(fds[1]);
    m_error = std::strerror(rc);
    return false;
  }

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (env.count(name) == 0) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text{executable};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  rc = posix_spawn(&m_pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    m_pid = -1;
    m_error = std::strerror(rc);
    return false;
  }
  m_reader = std::thread([this, fd = fds[0], on_line = std::move(on_line)] {
    std::string pending;
    char buffer[4096];
    ssize_t n;
    const auto emit = [&](std::string line) {
      if (on_line) on_line(line);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(std::move(line));
      m_changed.notify_all();
    };
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        emit(pending.substr(0, eol));
        pending.erase(0, eol + 1);
      }
    }
    if (!pending.empty()) emit(pending);
    ::close(fd);
  });
  return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (m_status || m_pid <= 0) return m_status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The pipe closes with the child (unless it left a grandchild holding it).
      if (m_reader.joinable()) m_reader.join();
      return m_status;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::string> ChildProcess::lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

int ChildProcess::count_lines(const std::string& line) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), line));
}

bool ChildProcess::wait_for_line(const std::string& line, int count,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(
      lock, timeout, [&] { return std::count(m_lines.begin(), m_lines.end(), line) >= count; });
}

}  // namespace tarn::testing
