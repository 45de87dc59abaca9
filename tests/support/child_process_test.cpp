// The child-process runner refuses to start a child it could not set up as asked. The spawn file
// actions fail only for want of memory or for a descriptor number out of range, neither of which
// a test can bring about from outside, so this binary puts its own definitions in front of the C
// library's and fails the chosen one.
#include "tests/support/child_process.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace {

// The name of the file action to fail with ENOMEM; null: none.
const char* g_failing = nullptr;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool fails(const char* name) { return g_failing != nullptr && std::strcmp(g_failing, name) == 0; }

}  // namespace

extern "C" {

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int new_fd) {
  static const auto next =
      real<int (*)(posix_spawn_file_actions_t*, int, int)>("posix_spawn_file_actions_adddup2");
  return fails("adddup2") ? ENOMEM : next(actions, fd, new_fd);
}

int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions, int from) {
  static const auto next =
      real<int (*)(posix_spawn_file_actions_t*, int)>("posix_spawn_file_actions_addclosefrom_np");
  return fails("addclosefrom_np") ? ENOMEM : next(actions, from);
}

int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* path) {
  static const auto next = real<int (*)(posix_spawn_file_actions_t*, const char*)>(
      "posix_spawn_file_actions_addchdir_np");
  return fails("addchdir_np") ? ENOMEM : next(actions, path);
}

}  // extern "C"

namespace tarn::testing {
namespace {

TEST(ChildProcess, FileActionThatCannotBeRecordedFailsTheStart) {
  for (const char* action : {"adddup2", "addclosefrom_np", "addchdir_np"}) {
    SCOPED_TRACE(action);
    g_failing = action;
    ChildProcess child;
    const bool started = child.start("/bin/pwd", {}, {}, nullptr, "/");
    g_failing = nullptr;
    EXPECT_FALSE(started);
    EXPECT_EQ(child.error(), std::strerror(ENOMEM));
    EXPECT_EQ(child.pid(), -1);
  }
  // And with every action recorded, the child runs where it was asked to.
  ChildProcess child;
  ASSERT_TRUE(child.start("/bin/pwd", {}, {}, nullptr, "/")) << child.error();
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(child.lines(), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace tarn::testing
