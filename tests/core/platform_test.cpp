// The system-neutral logic of the platform units, including the parts only the macOS units call
// (system control values, the executable path, the host UUID's text, the open and osascript
// argument vectors, libdispatch jobs), driven through fakes of the system calls.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/platform/cpu_info.h"
#include "core/platform/desktop.h"
#include "core/platform/durable_sync.h"
#include "core/platform/executable.h"
#include "core/platform/file_dialog.h"
#include "core/platform/platform_id.h"
#include "core/platform/posix_spawn.h"
#include "tests/core/captured_log.h"

namespace tarn::core::platform {
namespace {

using Strings = std::vector<std::string>;

// System control values by name, answered the way the kernel answers.
struct FakeSysctl {
  static inline std::map<std::string, std::string> values;
  static inline std::string grow_once;  // a name whose value gets longer after its size is asked
  static inline Strings asked;          // every name asked, in order

  static int call(const char* name, void* value, std::size_t* size) {
    asked.push_back(name);
    auto it = values.find(name);
    if (it == values.end()) {
      errno = ENOENT;
      return -1;
    }
    if (value == nullptr) {
      *size = it->second.size();
      if (grow_once == name) {
        it->second.insert(it->second.size() - 1, " (rev. 2)");
        grow_once.clear();
      }
      return 0;
    }
    if (*size < it->second.size()) {
      errno = ENOMEM;
      return -1;
    }
    std::memcpy(value, it->second.data(), it->second.size());
    *size = it->second.size();
    return 0;
  }
};

template <class T>
std::string bytes_of(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(PlatformSysctl, NumbersCountsAndTexts) {
  FakeSysctl::values = {
      {"hw.physicalcpu", bytes_of<std::int32_t>(8)},
      {"hw.memsize", bytes_of<std::uint64_t>(std::uint64_t{24} << 30)},
      {"hw.cpufamily", bytes_of<std::uint32_t>(0xDA33D83Du)},
      {"hw.zero", bytes_of<std::int32_t>(0)},
      {"hw.huge", bytes_of<std::uint64_t>(std::uint64_t{1} << 33)},
      {"hw.odd", std::string("\x01\x02", 2)},
      {"machdep.cpu.brand_string", std::string("Apple M2 Pro\0", 13)},
      {"hw.machine", "arm64"},  // no terminating zero
      {"hw.empty", std::string("\0", 1)},
  };
  struct NumberRow {
    const char* name;
    bool ok;
    std::uint64_t value;
  } numbers[] = {
      {"hw.physicalcpu", true, 8},
      {"hw.memsize", true, std::uint64_t{24} << 30},
      {"hw.cpufamily", true, 0xDA33D83Du},
      {"hw.odd", false, 0},
      {"hw.missing", false, 0},
  };
  for (const NumberRow& row : numbers) {
    SCOPED_TRACE(row.name);
    std::uint64_t v = 7;
    EXPECT_EQ(detail::sysctl_number(FakeSysctl::call, row.name, &v), row.ok);
    EXPECT_EQ(v, row.ok ? row.value : 7u);
  }

  std::uint32_t count = 5;
  EXPECT_TRUE(detail::sysctl_count(FakeSysctl::call, "hw.physicalcpu", &count));
  EXPECT_EQ(count, 8u);
  for (const char* refused : {"hw.zero", "hw.huge", "hw.odd", "hw.missing"}) {
    SCOPED_TRACE(refused);
    count = 5;
    EXPECT_FALSE(detail::sysctl_count(FakeSysctl::call, refused, &count));
    EXPECT_EQ(count, 5u);
  }

  struct TextRow {
    const char* name;
    bool ok;
    std::string whole, cut;  // cut: into 8 bytes
  } texts[] = {
      {"machdep.cpu.brand_string", true, "Apple M2 Pro", "Apple M"},
      {"hw.machine", true, "arm64", "arm64"},
      {"hw.empty", false, "-", "-"},
      {"hw.missing", false, "-", "-"},
  };
  for (const TextRow& row : texts) {
    SCOPED_TRACE(row.name);
    std::string whole = "-";
    EXPECT_EQ(detail::sysctl_text(FakeSysctl::call, row.name, &whole), row.ok);
    EXPECT_EQ(whole, row.whole);
    char cut[8] = "-";
    EXPECT_EQ(detail::sysctl_text(FakeSysctl::call, row.name, cut, sizeof cut), row.ok);
    EXPECT_EQ(std::string(cut), row.cut);
  }
}

TEST(PlatformSysctl, ATextThatGrowsBetweenSizeAndReadIsAskedAgain) {
  FakeSysctl::values = {{"machdep.cpu.brand_string", std::string("Apple M1\0", 9)}};
  FakeSysctl::grow_once = "machdep.cpu.brand_string";
  std::string text;
  ASSERT_TRUE(detail::sysctl_text(FakeSysctl::call, "machdep.cpu.brand_string", &text));
  EXPECT_EQ(text, "Apple M1 (rev. 2)");
}

// uname answering with a machine name, or failing when it is null.
struct FakeUname {
  static inline const char* machine = nullptr;
  static int call(utsname* names) {
    if (machine == nullptr) return -1;
    std::snprintf(names->machine, sizeof names->machine, "%s", machine);
    return 0;
  }
};

TEST(PlatformSysctl, MachineArchitectureFromUnameElseHwMachine) {
  struct Row {
    const char* name;
    const char* uname_machine;  // null: uname fails
    bool has_hw_machine;
    bool ok;
    std::string want;
    Strings asked;
  } rows[] = {
      {"uname answers", "arm64", true, true, "arm64", {}},
      {"uname fails", nullptr, true, true, "x86_64", {"hw.machine", "hw.machine"}},
      {"uname gives nothing", "", true, true, "x86_64", {"hw.machine", "hw.machine"}},
      {"neither answers", nullptr, false, false, "-", {"hw.machine"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeUname::machine = row.uname_machine;
    FakeSysctl::values.clear();
    if (row.has_hw_machine) FakeSysctl::values["hw.machine"] = std::string("x86_64\0", 7);
    FakeSysctl::asked.clear();
    std::string arch = "-";
    EXPECT_EQ(detail::machine_arch_from(FakeUname::call, FakeSysctl::call, &arch), row.ok);
    EXPECT_EQ(arch, row.want);
    EXPECT_EQ(FakeSysctl::asked, row.asked);  // never a value by number the kernel cannot answer
  }
}

// fcntl(F_FULLFSYNC) and fsync, answering with scripted errors (0: success) and recording the
// order of the calls ("full", "plain") and the descriptors they got.
struct FakeSync {
  static inline std::vector<int> full_errors, plain_errors;
  static inline Strings calls;
  static inline std::vector<int> fds;

  static int answer(std::vector<int>& errors, const char* name, int fd) {
    calls.push_back(name);
    fds.push_back(fd);
    const int error = errors.empty() ? 0 : errors.front();
    if (!errors.empty()) errors.erase(errors.begin());
    if (error == 0) return 0;
    errno = error;
    return -1;
  }
  static int full(int fd) { return answer(full_errors, "full", fd); }
  static int plain(int fd) { return answer(plain_errors, "plain", fd); }
};

TEST(PlatformDurableSync, FullSyncFirstAndFsyncWhereTheFileSystemRefusesIt) {
  struct Row {
    const char* name;
    std::vector<int> full_errors, plain_errors;
    int want_errno;  // 0: success
    Strings calls;
  } rows[] = {
      {"full sync works", {0}, {}, 0, {"full"}},
      {"not supported: fsync", {ENOTSUP}, {0}, 0, {"full", "plain"}},
      {"invalid here: fsync", {EINVAL}, {0}, 0, {"full", "plain"}},
      {"no such control: fsync", {ENOTTY}, {0}, 0, {"full", "plain"}},
      {"fsync fails too", {ENOTSUP}, {EIO}, EIO, {"full", "plain"}},
      {"interrupted, then works", {EINTR, EINTR, 0}, {}, 0, {"full", "full", "full"}},
      {"device error is the answer", {EIO}, {0}, EIO, {"full"}},
      {"no space is the answer", {ENOSPC}, {0}, ENOSPC, {"full"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSync::full_errors = row.full_errors;
    FakeSync::plain_errors = row.plain_errors;
    FakeSync::calls.clear();
    FakeSync::fds.clear();
    errno = 0;
    const int result = detail::full_sync_or_fallback(FakeSync::full, FakeSync::plain, 7);
    EXPECT_EQ(result, row.want_errno == 0 ? 0 : -1);
    if (row.want_errno != 0) {
      EXPECT_EQ(errno, row.want_errno);
    }
    EXPECT_EQ(FakeSync::calls, row.calls);
    EXPECT_EQ(FakeSync::fds, std::vector<int>(row.calls.size(), 7));
  }
}

// The start of a program as the spawn calls see it: each call is recorded as a line, and the
// attributes and file actions spawnp receives must be the ones the other calls set up.
struct FakeSpawn {
  static inline Strings calls;
  static inline const void* attr = nullptr;
  static inline const void* actions = nullptr;
  static inline int spawn_error = 0;

  static int set_flags(posix_spawnattr_t* a, short flags) {
    attr = a;
    calls.push_back("flags " + std::to_string(flags));
    return 0;
  }
  static int add_dup2(posix_spawn_file_actions_t* fa, int from, int to) {
    actions = fa;
    calls.push_back("dup2 " + std::to_string(from) + " " + std::to_string(to));
    return 0;
  }
  static int add_inherit(posix_spawn_file_actions_t* fa, int fd) {
    actions = fa;
    calls.push_back("inherit " + std::to_string(fd));
    return 0;
  }
  static int add_open(posix_spawn_file_actions_t* fa, int fd, const char* path, int, mode_t) {
    actions = fa;
    calls.push_back("open " + std::to_string(fd) + " " + path);
    return 0;
  }
  static int spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* fa,
                    const posix_spawnattr_t* a, char* const argv[], char* const[]) {
    EXPECT_EQ(static_cast<const void*>(fa), actions);
    EXPECT_EQ(static_cast<const void*>(a), attr);
    std::string line = std::string("spawnp ") + file;
    for (char* const* arg = argv; *arg != nullptr; ++arg) line += std::string(" ") + *arg;
    calls.push_back(line);
    *pid = 4242;
    return spawn_error;
  }
};

TEST(PlatformSpawn, ChildGetsItsThreeStandardStreamsAndNothingElse) {
  constexpr short kCloexecDefault = 0x4000;  // macOS's POSIX_SPAWN_CLOEXEC_DEFAULT
  const detail::spawn_calls fake = {FakeSpawn::set_flags,   FakeSpawn::add_dup2,
                                    FakeSpawn::add_inherit, FakeSpawn::add_open,
                                    FakeSpawn::spawnp,      kCloexecDefault};
  struct Row {
    const char* name;
    Strings argv;
    int out_fd, spawn_error, want_error;
    Strings calls;
    bool stdin_closed = false;
  } rows[] = {
      {"output captured",
       {"osascript", "-e", "x"},
       9,
       0,
       0,
       {"flags 16384", "inherit 0", "dup2 9 1", "inherit 2", "spawnp osascript osascript -e x"}},
      {"output inherited",
       {"/usr/bin/open", "https://x.org"},
       -1,
       0,
       0,
       {"flags 16384", "inherit 0", "inherit 1", "inherit 2",
        "spawnp /usr/bin/open /usr/bin/open https://x.org"}},
      {"spawn fails",
       {"missing"},
       9,
       ENOENT,
       ENOENT,
       {"flags 16384", "inherit 0", "dup2 9 1", "inherit 2", "spawnp missing missing"}},
      {"nothing to start", {}, 9, 0, EINVAL, {}},
      {"standard input closed here",
       {"zenity"},
       9,
       0,
       0,
       {"flags 16384", "open 0 /dev/null", "dup2 9 1", "inherit 2", "spawnp zenity zenity"},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSpawn::calls.clear();
    FakeSpawn::spawn_error = row.spawn_error;
    pid_t pid = 0;
    const int saved_stdin = row.stdin_closed ? ::dup(STDIN_FILENO) : -1;
    if (row.stdin_closed) ::close(STDIN_FILENO);
    EXPECT_EQ(detail::start_program(fake, row.argv, row.out_fd, &pid), row.want_error);
    if (row.stdin_closed) {
      ::dup2(saved_stdin, STDIN_FILENO);
      ::close(saved_stdin);
    }
    EXPECT_EQ(FakeSpawn::calls, row.calls);
    if (!row.calls.empty()) {
      EXPECT_EQ(pid, 4242);
    }
  }
}

// _NSGetExecutablePath and realpath, described by the test.
struct FakeLaunch {
  static inline std::string launch_path;
  static inline std::map<std::string, std::string> resolved;
  static inline bool never_fits = false;
  static inline int calls = 0;

  static int get_path(char* buffer, std::uint32_t* size) {
    ++calls;
    const auto needed = static_cast<std::uint32_t>(launch_path.size() + 1);
    if (never_fits || *size < needed) {
      *size = never_fits ? *size : needed;
      return -1;
    }
    std::memcpy(buffer, launch_path.c_str(), needed);
    return 0;
  }
  static char* resolve(const char* path, char* into) {
    EXPECT_EQ(into, nullptr);
    auto it = resolved.find(path);
    return it == resolved.end() ? nullptr : strdup(it->second.c_str());
  }
};

TEST(PlatformExecutable, LaunchPathIsAskedWithTheSizeItNeedsThenResolved) {
  const std::string bundle = "/Users/ana/Library/Application Support/Host/Plugins/x.sdPlugin";
  // Longer than the first buffer of 256 bytes.
  const std::string deep = bundle + "/bin/" + std::string(300, 'd') + "/../../bin/plugin";
  struct Row {
    const char* name;
    std::string launch;
    bool never_fits, resolvable;
    std::string want;
    int calls;
  } rows[] = {
      {"short path", bundle + "/bin/./plugin", false, true, bundle + "/bin/plugin", 1},
      {"path longer than the first buffer", deep, false, true, bundle + "/bin/plugin", 2},
      {"path that cannot be resolved", bundle + "/gone/plugin", false, false, "", 1},
      {"size never enough", bundle + "/bin/plugin", true, true, "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLaunch::launch_path = row.launch;
    FakeLaunch::never_fits = row.never_fits;
    FakeLaunch::calls = 0;
    FakeLaunch::resolved.clear();
    if (row.resolvable) FakeLaunch::resolved[row.launch] = bundle + "/bin/plugin";
    EXPECT_EQ(detail::executable_path_from(FakeLaunch::get_path, FakeLaunch::resolve), row.want);
    EXPECT_EQ(FakeLaunch::calls, row.calls);
  }
}

TEST(PlatformUuid, HostUuidBytesAreWrittenAsUpperCaseGroups) {
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(0x11 * i);
  EXPECT_EQ(detail::uuid_text(bytes), "00112233-4455-6677-8899-AABBCCDDEEFF");
  const unsigned char zero[16] = {};
  EXPECT_EQ(detail::uuid_text(zero), "00000000-0000-0000-0000-000000000000");
}

TEST(PlatformOpen, EachSystemOpensAUrlWithOneArgumentVector) {
  for (const std::string url : {"https://x.org/a?b=c%20d", "file:///tmp/a%20b/%C3%BC",
                                "mailto:a@b.c?subject=s&body=x%26y"}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(looks_like_url(url));
    EXPECT_EQ(detail::xdg_open_argv(url), (Strings{"xdg-open", url}));
    EXPECT_EQ(detail::mac_open_argv(url), (Strings{"/usr/bin/open", url}));
  }
}

TEST(PlatformThreadName, CutToTheLimitNeverInsideACharacter) {
  const std::string u = "\xC3\xBC";         // ü, two bytes
  const std::string euro = "\xE2\x82\xAC";  // €, three bytes
  struct Row {
    std::string name;
    std::size_t limit;
    std::string want;
  } rows[] = {
      {"memcpy_mt::worker", 15, "memcpy_mt::work"},
      {"short", 15, "short"},
      {std::string(14, 'a') + u, 15, std::string(14, 'a')},
      {std::string(13, 'a') + u + "b", 15, std::string(13, 'a') + u},
      {std::string(61, 'a') + euro, 63, std::string(61, 'a')},
      {std::string(60, 'a') + euro + "b", 63, std::string(60, 'a') + euro},
      {"memcpy_mt_sse2::worker", 63, "memcpy_mt_sse2::worker"},
      {"", 63, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " / " + std::to_string(row.limit));
    EXPECT_EQ(detail::thread_name_prefix(row.name.c_str(), row.limit), row.want);
  }
}

// A callback queue as dispatch_async_f sees it: contexts and functions, run later in order.
TEST(PlatformMainQueueJob, JobsRunOnceInOrderAndLogWhatTheyThrow) {
  std::vector<std::pair<void*, void (*)(void*)>> queue;
  std::vector<int> ran;
  const auto post = [&](std::function<void()> fn) {
    queue.emplace_back(detail::main_queue_job(std::move(fn)), detail::run_main_queue_job);
  };
  post([&] { ran.push_back(1); });
  post([] { throw std::runtime_error("disk full"); });
  post(std::function<void()>());
  post([&] { ran.push_back(2); });

  testing::CapturedLog log;
  for (auto& [job, run] : queue) run(job);  // each context is freed by its run (ASan checks)
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(log.lines(),
            (Strings{"run_in_main_thread: disk full", "run_in_main_thread: bad_function_call"}));
}

// The arguments osascript passes to the dialog script: everything after its "-e" lines.
Strings script_arguments(const Strings& argv) {
  EXPECT_EQ(argv.at(0), "/usr/bin/osascript");
  std::size_t i = 1;
  while (i + 1 < argv.size() && argv[i] == "-e") i += 2;
  EXPECT_EQ(argv.at(2), "on run argv");
  EXPECT_EQ(argv.at(i - 1), "end run");
  return Strings(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
}

// The folders that exist on the machine of the dialog tests; a trailing "/" names the same one.
bool fake_folder(const std::string& path) {
  static const std::vector<std::string> folders = {"/",
                                                   "/Users",
                                                   "/Users/a",
                                                   "/Users/a/Pictures",
                                                   "/Users/a/Desktop",
                                                   "/Users/a/My \"Files\"",
                                                   "/Volumes",
                                                   "/Volumes/-x",
                                                   "here"};
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return std::find(folders.begin(), folders.end(), p) != folders.end();
}

TEST(PlatformDialog, OsascriptGetsTheKindFolderNameAndTypesAsArguments) {
  using dialog::kind;
  struct Row {
    const char* name;
    kind k;
    const char* filters;
    const char* path;
    Strings want;
  } rows[] = {
      {"open, no default", kind::open, nullptr, nullptr, {"open", "", ""}},
      {"open with filters in a folder",
       kind::open,
       "png,jpg;pdf",
       "/Users/a/Pictures",
       {"open", "/Users/a/Pictures", "", "png", "jpg", "pdf"}},
      {"open preselecting a file", kind::open, ";,", "/Users/a/x.png", {"open", "/Users/a", ""}},
      {"open in a folder that is gone", kind::open, "", "/Users/a/gone", {"open", "/Users/a", ""}},
      {"save over a file",
       kind::save,
       "png",
       "/Users/a/shot.png",
       {"save", "/Users/a", "shot.png"}},
      {"save into a folder",
       kind::save,
       "png",
       "/Users/a/Desktop",
       {"save", "/Users/a/Desktop", ""}},
      {"save into a folder written with a slash",
       kind::save,
       "",
       "/Volumes/-x/",
       {"save", "/Volumes/-x/", ""}},
      {"save in folders that are gone",
       kind::save,
       "png",
       "/Users/a/gone/deeper/shot.png",
       {"save", "/Users/a", "shot.png"}},
      {"save into a folder that is gone, written with a slash",
       kind::save,
       "",
       "/Volumes/-x/gone//",
       {"save", "/Volumes/-x", ""}},
      {"save a bare name", kind::save, "", "-rf.png", {"save", "", "-rf.png"}},
      {"save at the root", kind::save, "", "/x.png", {"save", "/", "x.png"}},
      {"save under a relative folder",
       kind::save,
       "",
       "here/gone/x.png",
       {"save", "here", "x.png"}},
      {"save under a relative folder that is gone",
       kind::save,
       "",
       "gone/x.png",
       {"save", "", "x.png"}},
      {"folder",
       kind::folder,
       "png",
       "/Users/a/My \"Files\"",
       {"folder", "/Users/a/My \"Files\"", ""}},
      {"folder that is gone", kind::folder, "", "/Users/a/gone/", {"folder", "/Users/a", ""}},
      {"folder on a volume that is gone",
       kind::folder,
       "",
       "/Volumes/usb/x",
       {"folder", "/Volumes", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(script_arguments(dialog::osascript_argv(row.k, row.filters, row.path, fake_folder)),
              row.want);
  }
}

// The dialog is brought to the front before it is shown, whatever its kind.
TEST(PlatformDialog, OsascriptActivatesBeforeChoosing) {
  const Strings argv = dialog::osascript_argv(dialog::kind::save, "png", "/x.png", fake_folder);
  std::size_t activate = 0, first_choose = 0;
  for (std::size_t i = 2; i < argv.size() && argv[i - 1] == "-e"; i += 2) {
    if (argv[i] == "activate" && activate == 0) activate = i;
    if (argv[i].find("choose ") != std::string::npos && first_choose == 0) first_choose = i;
  }
  EXPECT_NE(activate, 0u);
  EXPECT_LT(activate, first_choose);
}

TEST(PlatformDialog, OsascriptAnswers) {
  struct Row {
    const char* name;
    bool started;
    int exit_code;
    std::string out;
    nfdresult_t result;
    std::string path, error;
  } rows[] = {
      {"a file", true, 0, "/Users/a/b c.png\n", NFD_OKAY, "/Users/a/b c.png", ""},
      {"a folder", true, 0, "/Users/a/Folder/\n", NFD_OKAY, "/Users/a/Folder", ""},
      {"the root folder", true, 0, "/\n", NFD_OKAY, "/", ""},
      {"cancelled", true, 0, "\n", NFD_CANCEL, "", ""},
      {"script error", true, 1, "", NFD_ERROR, "", "osascript failed"},
      {"not started", false, -1, "", NFD_ERROR, "", "cannot start osascript"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const dialog::answer a = dialog::read_osascript(row.started, row.exit_code, row.out);
    EXPECT_EQ(a.result, row.result);
    EXPECT_EQ(a.path, row.path);
    EXPECT_STREQ(a.error, row.error.c_str());
  }
}

}  // namespace
}  // namespace tarn::core::platform
