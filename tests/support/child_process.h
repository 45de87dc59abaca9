// A child process for end-to-end tests and the simulator: started with an argument vector (never
// a shell), its standard output and error collected line by line on a reader thread. Every
// operation is safe to call from any thread; waits take a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::testing {

class ChildProcess {
 public:
  /// Called on the reader thread for every line the child writes (without the newline).
  using LineHandler = std::function<void(const std::string&)>;

  ChildProcess() = default;
  /// Kills the child if it still runs and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts `executable` with `args` (argument 0 is the executable itself). `env` overrides or
  /// adds variables of this process's environment; a value of std::nullopt removes one. The
  /// child gets standard input and the pipe as standard output and error, no other descriptor,
  /// and runs in `working_folder` when one is given (else in ours). Returns false (with the
  /// reason in `error()`) when the child cannot be started.
  bool start(const std::string& executable, const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env = {},
             LineHandler on_line = nullptr, const std::string& working_folder = {});

  pid_t pid() const { return m_pid; }
  const std::string& error() const { return m_error; }

  /// Waits for the child to end: its exit status, or 128 + signal number when a signal ended
  /// it; std::nullopt when the deadline passes first.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  /// Lines written so far.
  std::vector<std::string> lines() const;
  /// How many of them equal `line`.
  int count_lines(const std::string& line) const;
  /// Waits until a line equal to `line` has been written `count` times in total.
  bool wait_for_line(const std::string& line, int count, std::chrono::milliseconds timeout);

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::string m_error;
  std::thread m_reader;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

}  // namespace tarn::testing
