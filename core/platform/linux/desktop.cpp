#include "core/platform/desktop.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/posix_spawn.h"

namespace tarn {
namespace core {
namespace platform {
namespace detail {

int cloexec_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

const spawn_calls& system_spawn_calls() {
  static const spawn_calls calls = {
      posix_spawnattr_setflags,
      posix_spawn_file_actions_adddup2,
      [](posix_spawn_file_actions_t*, int) { return 0; },
      posix_spawn_file_actions_addopen,
      posix_spawnp,
      0,
  };
  return calls;
}

}  // namespace detail

bool open_with_default_app(const std::string& url) {
  return spawn_detached(detail::xdg_open_argv(url));
}

void set_current_thread_name(const char* name) {
  if (name == nullptr) return;
  pthread_setname_np(pthread_self(), detail::thread_name_prefix(name, 15).c_str());
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
