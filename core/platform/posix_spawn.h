// The POSIX half of starting programs: posix_spawn with one file action per standard stream, so
// that a child gets exactly those three descriptors. Linux and macOS only; the calls are as
// thread-safe as posix_spawn itself.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tarn {
namespace core {
namespace platform {
namespace detail {

/// A pipe whose two ends are closed on exec: pipe2 with O_CLOEXEC on Linux, pipe and then
/// FD_CLOEXEC on each end on macOS (which has no pipe2). 0, or the errno value.
int cloexec_pipe(int fds[2]);

/// The calls that start a program, as a table so that the attributes and file actions a start
/// sets up can be watched (tests pass one of their own).
struct spawn_calls {
  int (*set_flags)(posix_spawnattr_t* attr, short flags);  ///< posix_spawnattr_setflags
  int (*add_dup2)(posix_spawn_file_actions_t* actions, int from, int to);  ///< ..._adddup2
  /// Keeps the descriptor `fd` as it is in the child: posix_spawn_file_actions_addinherit_np on
  /// macOS; nothing on Linux, where every descriptor without FD_CLOEXEC is inherited anyway.
  int (*add_inherit)(posix_spawn_file_actions_t* actions, int fd);
  /// posix_spawn_file_actions_addopen
  int (*add_open)(posix_spawn_file_actions_t* actions, int fd, const char* path, int flags,
                  mode_t mode);
  /// posix_spawnp
  int (*spawnp)(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
  /// The attribute flags: POSIX_SPAWN_CLOEXEC_DEFAULT on macOS, so that the child gets only the
  /// descriptors the file actions name (another thread's pipe, between its pipe() and its
  /// FD_CLOEXEC, is not one of them); 0 on Linux, whose descriptors are all made with O_CLOEXEC.
  short flags;
};

/// The system's table.
const spawn_calls& system_spawn_calls();

/// Starts `argv[0]`, found through PATH, with `calls`: the attribute flags `calls.flags`, then one
/// file action per standard stream in the order 0, 1, 2, so that the child has exactly those
/// three: standard output is `out_fd` copied onto 1 (dup2) unless `out_fd` is -1; every other
/// stream is inherited, or opened on /dev/null when it is closed here. Stores the child's pid.
/// 0, or the errno value of the step that failed (EINVAL for an empty `argv`, which starts
/// nothing).
int start_program(const spawn_calls& calls, const std::vector<std::string>& argv, int out_fd,
                  pid_t* pid);

}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
