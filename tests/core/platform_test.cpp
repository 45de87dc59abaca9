// The system-neutral logic of the platform units, including the parts only the macOS and Windows
// units call (system control values, the executable path, the host UUID's text, the open and
// osascript argument vectors, libdispatch jobs; Windows command lines, file URLs, processor
// records, SMBIOS tables, dialog filters and the placeholder mirror), driven through fakes of the
// system calls.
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

#include "core/circular_buffer.h"
#include "core/platform/cpu_info.h"
#include "core/platform/desktop.h"
#include "core/platform/durable_sync.h"
#include "core/platform/executable.h"
#include "core/platform/file_dialog.h"
#include "core/platform/platform_id.h"
#include "core/platform/posix_spawn.h"
#include "core/platform/vm.h"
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

TEST(PlatformWindowsCommandLine, ArgumentsQuotedAsTheSystemParserReadsThemBack) {
  struct Row {
    std::string argument, quoted;
  } rows[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"a\"b", "\"a\\\"b\""},      // the quote escaped
      {"C:\\dir\\", "C:\\dir\\"},  // no blank: as it is, the backslash taken literally
      {"C:\\x y\\", "\"C:\\x y\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},      // two backslashes before a quote: 4 + 1
      {"no\\quote\\here", "no\\quote\\here"},  // backslashes alone stay as they are
      {"\\\\server\\share", "\\\\server\\share"},
      {"%PATH% ^&|", "\"%PATH% ^&|\""},  // no shell: nothing else is special
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    EXPECT_EQ(detail::windows_quote_argument(row.argument), row.quoted);
  }
  std::string line;
  ASSERT_TRUE(detail::windows_command_line({"C:\\Program Files\\x.exe", "a b", ""}, &line));
  EXPECT_EQ(line, "\"C:\\Program Files\\x.exe\" \"a b\" \"\"");
  ASSERT_TRUE(detail::windows_command_line({"x.exe"}, &line));
  EXPECT_EQ(line, "x.exe");
  // The program name is read without escapes: a quote cannot be written in it.
  EXPECT_FALSE(detail::windows_command_line({"x\".exe"}, &line));
  EXPECT_FALSE(detail::windows_command_line({}, &line));
  EXPECT_FALSE(detail::windows_command_line({""}, &line));
}

TEST(PlatformWindowsPaths, FileUrlsBecomePathsAndSeparatorsAreOne) {
  struct Row {
    std::string url, path;
  } rows[] = {
      {"file:///C:/a%20b/", "C:\\a b\\"},
      {"file:///C%3A/Users/Zo%C3%AB", "C:\\Users\\Zo\xC3\xAB"},
      {"file://host/share/x", "\\\\host\\share\\x"},
      {"https://x.org/", ""},
      {"file:///C:/a%00b", ""},  // a zero byte would cut the path short
      {"file:///C:/%FF", ""},    // not UTF-8
      {"file:///C:/100%", ""},   // a lone "%"
      {"file://", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(detail::windows_path_of_file_url(row.url), row.path);
  }
  EXPECT_EQ(detail::forward_slashes("C:\\Users\\a/b"), "C:/Users/a/b");
}

// GetLogicalProcessorInformationEx(RelationProcessorCore) records, built byte by byte.
std::string core_record(std::vector<std::uint64_t> masks, std::uint32_t size_override = 0) {
  std::string r(8 + 24 + 16 * masks.size(), '\0');
  const std::uint32_t relationship = 0, size = size_override ? size_override : r.size();
  std::memcpy(&r[0], &relationship, 4);
  std::memcpy(&r[4], &size, 4);
  const auto groups = static_cast<std::uint16_t>(masks.size());
  std::memcpy(&r[8 + 22], &groups, 2);
  for (std::size_t g = 0; g < masks.size(); ++g) std::memcpy(&r[32 + 16 * g], &masks[g], 8);
  return r;
}

TEST(PlatformWindowsCpu, CoresAndThreadsCountedFromTheProcessorRecords) {
  std::string other(48, '\0');  // a record of another relationship (a cache), skipped
  const std::uint32_t cache = 2, other_size = 48;
  std::memcpy(&other[0], &cache, 4);
  std::memcpy(&other[4], &other_size, 4);
  struct Row {
    const char* name;
    std::string records;
    bool ok;
    std::uint32_t physical, logical;
  } rows[] = {
      {"two cores with two threads", core_record({0x3}) + core_record({0xC}), true, 2, 4},
      {"one thread per core", core_record({0x1}) + core_record({0x2}) + core_record({0x4}), true, 3,
       3},
      {"a core in two groups", core_record({0x1, 0x1}), true, 1, 2},
      {"other records between", core_record({0x3}) + other + core_record({0x3}), true, 2, 4},
      {"nothing", "", false, 0, 0},
      {"only other records", other, false, 0, 0},
      {"cut off", core_record({0x3}).substr(0, 20), false, 0, 0},
      {"a size of zero", core_record({0x3}, 0) + std::string(1, '\0'), false, 0, 0},
      {"more groups than its size holds", core_record({0x3}, 40), false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint32_t physical = 0, logical = 0;
    EXPECT_EQ(
        detail::count_processor_cores(reinterpret_cast<const unsigned char*>(row.records.data()),
                                      row.records.size(), &physical, &logical),
        row.ok);
    EXPECT_EQ(physical, row.physical);
    EXPECT_EQ(logical, row.logical);
  }
}

// An SMBIOS table as GetSystemFirmwareTable('RSMB') returns it: the 8-byte header, then
// structures, each its formatted part and its strings ending in two zero bytes.
std::string smbios(unsigned major, unsigned minor, const std::vector<std::string>& structures) {
  std::string tables;
  for (const std::string& s : structures) tables += s;
  std::string out(8, '\0');
  out[1] = static_cast<char>(major);
  out[2] = static_cast<char>(minor);
  const auto length = static_cast<std::uint32_t>(tables.size());
  std::memcpy(&out[4], &length, 4);
  return out + tables;
}

std::string structure(unsigned type, std::string formatted_tail, std::string strings) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(type);
  s[1] = static_cast<char>(4 + formatted_tail.size());
  return s + formatted_tail + (strings.empty() ? std::string(2, '\0') : strings + '\0' + '\0');
}

std::string system_info(const std::string& uuid16) {
  return structure(1, std::string(4, '\x01') + uuid16 + std::string(3, '\0'), "Maker");
}

TEST(PlatformWindowsUuid, SystemUuidFromTheFirmwareTables) {
  std::string id;
  for (int i = 0; i < 16; ++i) id += static_cast<char>(0x10 * (i % 16) + i);
  const std::string bios = structure(0, std::string(14, '\0'), "Vendor\0Version");
  struct Row {
    const char* name;
    std::string data;
    std::string want;
  } rows[] = {
      {"2.6 and later: first fields little-endian", smbios(2, 8, {bios, system_info(id)}),
       "33221100-5544-7766-8899-AABBCCDDEEFF"},
      {"before 2.6: in byte order", smbios(2, 4, {system_info(id)}),
       "00112233-4455-6677-8899-AABBCCDDEEFF"},
      {"version 3", smbios(3, 0, {system_info(id)}), "33221100-5544-7766-8899-AABBCCDDEEFF"},
      {"not set: zeros", smbios(3, 0, {system_info(std::string(16, '\0'))}), ""},
      {"not set: ones", smbios(3, 0, {system_info(std::string(16, '\xFF'))}), ""},
      {"no system structure", smbios(3, 0, {bios, structure(127, "", "")}), ""},
      {"cut off", smbios(3, 0, {system_info(id)}).substr(0, 20), ""},
      {"nothing", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(detail::smbios_system_uuid(reinterpret_cast<const unsigned char*>(row.data.data()),
                                         row.data.size()),
              row.want);
  }
}

TEST(PlatformDialog, WindowsFiltersOnePerGroupWithItsPatterns) {
  const std::vector<dialog::windows_filter> filters = dialog::windows_filters("png,jpg;;pdf;,");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, "png,jpg");
  EXPECT_EQ(filters[0].spec, "*.png;*.jpg");
  EXPECT_EQ(filters[1].name, "pdf");
  EXPECT_EQ(filters[1].spec, "*.pdf");
  EXPECT_TRUE(dialog::windows_filters(nullptr).empty());
  EXPECT_TRUE(dialog::windows_filters("").empty());
}

// A Windows address space kept as a ledger (no memory behind it): placeholders, reservations and
// views of sections, each call recorded as a line. Scripted faults: placeholders refused (as
// Wine refuses them), and mappings at chosen addresses failing as if another thread took them.
struct FakeWindowsVm {
  struct held {
    std::uint64_t size;
    char what;  // 'P'laceholder, 'R'eservation, 'V'iew
    std::intptr_t section;
  };
  static inline std::map<std::uintptr_t, held> space;
  static inline std::map<std::intptr_t, int> sections;  // open handles
  static inline Strings calls;
  static inline std::uintptr_t next = 0x100000;
  static inline bool refuse_placeholders = false;
  static inline int taken_maps = 0;  // map_at / map_into_placeholder above the lower half fail

  static std::string hex(std::uintptr_t a) { return std::to_string(a - 0x100000); }
  static bool is_free(std::uintptr_t a, std::uint64_t n) {
    for (const auto& [at, h] : space) {
      if (at < a + n && a < at + h.size) return false;
    }
    return true;
  }
  static int create_section(std::uint64_t size, std::intptr_t* section) {
    static std::intptr_t handles = 4;
    *section = handles += 4;
    sections[*section] = 1;
    calls.push_back("section " + std::to_string(size));
    return 0;
  }
  static void close_section(std::intptr_t section) {
    EXPECT_EQ(sections.erase(section), 1u) << "closed twice";
    calls.push_back("close");
  }
  static int reserve_placeholder(std::uint64_t size, std::uintptr_t* address) {
    if (refuse_placeholders) {
      calls.push_back("placeholder refused");
      return 87;
    }
    *address = next;
    next += 2 * size;
    space[*address] = {size, 'P', 0};
    calls.push_back("placeholder " + hex(*address) + " " + std::to_string(size));
    return 0;
  }
  static int split_placeholder(std::uintptr_t address, std::uint64_t size) {
    auto it = space.find(address);
    if (it == space.end() || it->second.what != 'P' || it->second.size <= size) return 87;
    space[address + size] = {it->second.size - size, 'P', 0};
    it->second.size = size;
    calls.push_back("split " + hex(address) + " " + std::to_string(size));
    return 0;
  }
  static int map_into_placeholder(std::intptr_t section, std::uintptr_t address,
                                  std::uint64_t size) {
    calls.push_back("replace " + hex(address) + " " + std::to_string(size));
    auto it = space.find(address);
    if (it == space.end() || it->second.what != 'P' || it->second.size != size) return 87;
    if (taken_maps > 0 && address != first_view()) {
      --taken_maps;
      return 487;
    }
    it->second = {size, 'V', section};
    return 0;
  }
  static int reserve(std::uint64_t size, std::uintptr_t* address) {
    *address = next;
    next += 2 * size;
    space[*address] = {size, 'R', 0};
    calls.push_back("reserve " + hex(*address) + " " + std::to_string(size));
    return 0;
  }
  static int release(std::uintptr_t address) {
    calls.push_back("release " + hex(address));
    auto it = space.find(address);
    if (it == space.end() || it->second.what == 'V') return 487;
    space.erase(it);
    return 0;
  }
  static int map_at(std::intptr_t section, std::uintptr_t address, std::uint64_t size) {
    calls.push_back("map " + hex(address) + " " + std::to_string(size));
    if (!is_free(address, size) || (taken_maps > 0 && address != first_view())) {
      if (taken_maps > 0) --taken_maps;
      return 487;
    }
    space[address] = {size, 'V', section};
    return 0;
  }
  static int unmap(std::uintptr_t address) {
    calls.push_back("unmap " + hex(address));
    auto it = space.find(address);
    if (it == space.end() || it->second.what != 'V') return 487;
    space.erase(it);
    return 0;
  }
  // The lower half of the mirror being made: the newest region's start.
  static inline std::uintptr_t lower = 0;
  static std::uintptr_t first_view() { return lower; }

  static inline const detail::windows_vm table = {create_section,
                                                  close_section,
                                                  true,
                                                  reserve_placeholder,
                                                  split_placeholder,
                                                  map_into_placeholder,
                                                  reserve,
                                                  release,
                                                  map_at,
                                                  unmap};
  static inline detail::windows_mirror* mirror = nullptr;

  static int allocate(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* a, int* f) {
    lower = next;  // both roads place the new mirror at the next free address
    return mirror->allocate(bytes, backed, a, f);
  }
  static int deallocate(std::uintptr_t a, std::uint64_t n) { return mirror->deallocate(a, n); }
  static int remap(std::uintptr_t t, std::uint64_t n, std::uintptr_t s, int f, std::uintptr_t* p) {
    return mirror->remap(t, n, s, f, p);
  }
  static void close_file(int f) { mirror->close_file(f); }
  static inline const vm_calls vm = {allocate, deallocate, remap, close_file};
};

class PlatformWindowsMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeWindowsVm::space.clear();
    FakeWindowsVm::sections.clear();
    FakeWindowsVm::calls.clear();
    FakeWindowsVm::next = 0x100000;
    FakeWindowsVm::refuse_placeholders = false;
    FakeWindowsVm::taken_maps = 0;
    m_mirror = std::make_unique<detail::windows_mirror>(FakeWindowsVm::table);
    FakeWindowsVm::mirror = m_mirror.get();
    set_vm_calls(&FakeWindowsVm::vm);
  }
  void TearDown() override {
    set_vm_calls(nullptr);
    FakeWindowsVm::mirror = nullptr;
  }
  // Nothing left behind: no region, no section handle.
  static void expect_clean() {
    EXPECT_TRUE(FakeWindowsVm::space.empty()) << FakeWindowsVm::space.size() << " regions held";
    EXPECT_TRUE(FakeWindowsVm::sections.empty()) << "a section handle is still open";
  }
  std::unique_ptr<detail::windows_mirror> m_mirror;
};

TEST_F(PlatformWindowsMirror, PlaceholdersHoldTheUpperHalfUntilTheSecondViewReplacesIt) {
  circular_buffer b;
  ASSERT_TRUE(b.init(1));
  const std::uint64_t n = b.size();
  const std::string size = std::to_string(n);
  EXPECT_EQ(FakeWindowsVm::calls,
            (Strings{"section " + size, "placeholder 0 " + std::to_string(2 * n), "split 0 " + size,
                     "replace 0 " + size, "replace " + size + " " + size, "close"}));
  EXPECT_TRUE(m_mirror->uses_placeholders());
  ASSERT_EQ(FakeWindowsVm::space.size(), 2u);
  EXPECT_EQ(FakeWindowsVm::space.begin()->second.section,
            FakeWindowsVm::space.rbegin()->second.section);  // one section seen twice
  FakeWindowsVm::calls.clear();
  b.release();
  EXPECT_EQ(FakeWindowsVm::calls, (Strings{"unmap 0", "unmap " + size}));
  expect_clean();
}

TEST_F(PlatformWindowsMirror, RefusedPlaceholdersFallBackForGood) {
  FakeWindowsVm::refuse_placeholders = true;
  circular_buffer b;
  ASSERT_TRUE(b.init(1));
  const std::uint64_t n = b.size();
  const std::string size = std::to_string(n);
  // Reserve both halves, free them, map the section at the start and right above it.
  EXPECT_EQ(FakeWindowsVm::calls,
            (Strings{"section " + size, "placeholder refused", "reserve 0 " + std::to_string(2 * n),
                     "release 0", "map 0 " + size, "map " + size + " " + size, "close"}));
  EXPECT_FALSE(m_mirror->uses_placeholders());
  b.release();
  expect_clean();

  FakeWindowsVm::refuse_placeholders = false;  // asked once only
  FakeWindowsVm::calls.clear();
  ASSERT_TRUE(b.init(1));
  EXPECT_EQ(
      std::count(FakeWindowsVm::calls.begin(), FakeWindowsVm::calls.end(), "placeholder refused"),
      0);
  EXPECT_EQ(FakeWindowsVm::calls[1].rfind("reserve", 0), 0u);
  b.release();
  expect_clean();
}

TEST_F(PlatformWindowsMirror, ATakenUpperHalfIsRetriedThenReportedAndNothingLeaks) {
  for (bool placeholders : {true, false}) {
    SCOPED_TRACE(placeholders ? "placeholders" : "fallback");
    FakeWindowsVm::refuse_placeholders = !placeholders;
    FakeWindowsVm::taken_maps = 2;
    circular_buffer b;
    ASSERT_TRUE(b.alloc(1, 2));
    EXPECT_EQ(FakeWindowsVm::space.size(), 2u);
    b.release();
    expect_clean();

    FakeWindowsVm::taken_maps = 100;
    testing::CapturedLog log;
    EXPECT_FALSE(b.init(1));
    EXPECT_EQ(log.lines(), Strings{"Remap buffer memory 487"});
    expect_clean();
    FakeWindowsVm::taken_maps = 0;
    m_mirror = std::make_unique<detail::windows_mirror>(FakeWindowsVm::table);
    FakeWindowsVm::mirror = m_mirror.get();
  }
}

}  // namespace
}  // namespace tarn::core::platform
