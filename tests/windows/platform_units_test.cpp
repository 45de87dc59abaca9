// The Windows platform units against the real system calls (run under Wine on the build
// machine): paths, identifiers, the mirrored buffer through the road this system offers, the CPU
// queries, the home folder, thread names, the clock, command lines read back by the system's own
// parser, programs started with captured output, durable writes and the settings file read from
// a folder whose name is not ASCII. The binary's own main also serves as the child program.
// clang-format off: windows.h comes first, the other system headers build on its types.
#include <windows.h>
// clang-format on

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigProxy.h"
#include "config/FileUtils.h"
#include "core/circular_buffer.h"
#include "core/platform/clock.h"
#include "core/platform/cpu_info.h"
#include "core/platform/desktop.h"
#include "core/platform/durable_sync.h"
#include "core/platform/executable.h"
#include "core/platform/home.h"
#include "core/platform/platform_id.h"
#include "core/platform/vm.h"
#include "core/platform/windows/text.h"
#include "core/utils.h"
#include "plugin/app_address.h"

// The configuration library's texts go through the program's translations: none here.
namespace tq {
const char* locale_pgettext(const char* /*context*/, const char* text) { return text; }
}  // namespace tq

namespace tarn::core::platform {
namespace {

using Strings = std::vector<std::string>;
using windows::utf8;
using windows::wide;

// The folder every test writes in: a new folder whose name is not ASCII, under the temporary one.
std::string g_scratch;

std::string make_scratch_folder() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder =
      std::wstring(temp, n) + L"tarn Zoë Ødegård 测试 " + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return detail::forward_slashes(utf8(folder));
}

bool make_folders(const std::string& path) {
  std::wstring w = wide(path);
  for (std::size_t i = 3; i <= w.size(); ++i) {
    if (i == w.size() || w[i] == L'/' || w[i] == L'\\') {
      const std::wstring prefix = w.substr(0, i);
      if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
      }
    }
  }
  return true;
}

bool write_whole(const std::string& path, const std::string& text) {
  const int fd = _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  if (fd < 0) return false;
  const bool ok =
      _write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
  _close(fd);
  return ok;
}

TEST(WindowsExecutable, AbsolutePathWithForwardSlashesThatExists) {
  const std::string path = executable_path();
  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path[1], ':') << path;
  EXPECT_EQ(path.find('\\'), std::string::npos) << path;
  EXPECT_EQ(path.substr(path.size() - 17), "windows_tests.exe") << path;
  EXPECT_NE(GetFileAttributesW(wide(path).c_str()), INVALID_FILE_ATTRIBUTES) << path;
}

TEST(WindowsPlatformId, MachineGuidHasTheUuidShapeAndIsStable) {
  const std::string id = platform_uuid();
  EXPECT_TRUE(detail::is_uuid_text(id)) << id;
  EXPECT_EQ(platform_uuid(), id);
  EXPECT_EQ(utils::get_platform_uuid().substr(0, 4), "MAC-");
}

TEST(WindowsCircularBuffer, MirrorShowsEveryByteTwiceAndSurvivesReuse) {
  // Twice in a row: the second set-up must find the address space as the first left it.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    circular_buffer buffer;
    ASSERT_TRUE(buffer.init(100 * 1024));
    const std::uint64_t size = buffer.size();
    EXPECT_EQ(size % vm_page_size(), 0u);
    std::uint8_t* base = buffer.buffer();
    for (std::uint64_t i = 0; i < size; i += 4093) base[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::uint64_t i = 0; i < size; i += 4093) {
      ASSERT_EQ(base[size + i], static_cast<std::uint8_t>(i * 7 + 1)) << i;
    }
    base[2 * size - 1] = 0x5A;  // written through the mirror, seen in the first copy
    EXPECT_EQ(base[size - 1], 0x5A);
    buffer.release();
  }
}

TEST(WindowsCpuInfo, CountsMemoryAndArchitectureAreSane) {
  std::uint32_t physical = 0, logical = 0;
  ASSERT_TRUE(cpu().physical_cores(&physical));
  ASSERT_TRUE(cpu().logical_cpus(&logical));
  EXPECT_GE(physical, 1u);
  EXPECT_GE(logical, physical);
  std::uint64_t memory = 0;
  ASSERT_TRUE(cpu().memory_size(&memory));
  EXPECT_GT(memory, 64ull << 20);
  std::string arch;
  ASSERT_TRUE(cpu().machine_arch(&arch));
  EXPECT_EQ(arch, "x86_64");
  std::uint32_t regs[4] = {};
  cpu().cpuid(0, regs);
  EXPECT_GT(regs[0], 0u);  // the highest standard leaf
}

TEST(WindowsHome, UserProfileInUtf8WithForwardSlashesElseTheProfileFolder) {
  wchar_t saved[1024] = {};
  const DWORD had = GetEnvironmentVariableW(L"USERPROFILE", saved, 1024);
  ASSERT_GT(had, 0u);
  ASSERT_TRUE(SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\Zoë Ødegård\\测试"));
  EXPECT_EQ(home_dir(),
            "C:/Users/Zo\xC3\xAB \xC3\x98"
            "deg\xC3\xA5rd/\xE6\xB5\x8B\xE8\xAF\x95");
  ASSERT_TRUE(SetEnvironmentVariableW(L"USERPROFILE", nullptr));
  const std::string profile = home_dir();
  EXPECT_GE(profile.size(), 3u);
  EXPECT_EQ(profile.find('\\'), std::string::npos) << profile;
  SetEnvironmentVariableW(L"USERPROFILE", saved);
}

TEST(WindowsThreadName, SetThreadDescriptionGetsTheUtf8Name) {
  using get_fn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto get = reinterpret_cast<get_fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) GTEST_SKIP() << "this Windows has no GetThreadDescription";
  std::string seen;
  std::thread([&] {
    set_current_thread_name("link \xC3\xBC worker");
    PWSTR name = nullptr;
    if (SUCCEEDED(get(GetCurrentThread(), &name)) && name != nullptr)
      seen = utf8(name, wcslen(name));
    LocalFree(name);
  }).join();
  EXPECT_EQ(seen, "link \xC3\xBC worker");
}

TEST(WindowsClock, NeverGoesBackAndAdvances) {
  std::uint64_t last = uptime_raw_ns();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::uint64_t advanced = 0;
  while (advanced < 2000000 && std::chrono::steady_clock::now() < deadline) {  // 2 ms seen
    const std::uint64_t now = uptime_raw_ns();
    ASSERT_GE(now, last);
    advanced += now - last;
    last = now;
    Sleep(1);
  }
  EXPECT_GE(advanced, 2000000u);
}

// Arguments that a naive quoting gets wrong, read back by the system's own parser.
const Strings kHardArguments = {"plain",
                                "",
                                "two words",
                                "tab\there",
                                "quote\"inside",
                                "\"quoted\"",
                                "trailing\\",
                                "C:\\Program Files\\x\\",
                                "back\\\\\"slash",
                                "\\\\server\\share",
                                "Zo\xC3\xAB \xE6\xB5\x8B",
                                "a\\\\b",
                                "-h",
                                "%PATH%",
                                "^&|<>"};

TEST(WindowsCommandLine, CommandLineToArgvWReadsBackEveryArgument) {
  Strings argv = {"C:\\Program Files\\child.exe"};
  argv.insert(argv.end(), kHardArguments.begin(), kHardArguments.end());
  std::string line;
  ASSERT_TRUE(detail::windows_command_line(argv, &line));
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(wide(line).c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  Strings back;
  for (int i = 0; i < count; ++i) back.push_back(utf8(parsed[i], wcslen(parsed[i])));
  LocalFree(parsed);
  EXPECT_EQ(back, argv) << line;
}

TEST(WindowsProcess, ChildGetsItsArgumentsWholeAndItsOutputIsCaptured) {
  Strings argv = {executable_path(), "--child-echo"};
  argv.insert(argv.end(), kHardArguments.begin(), kHardArguments.end());
  const run_result r = run_and_capture(argv);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 3);
  std::string want;
  for (const std::string& a : kHardArguments) want += "[" + a + "]\n";
  EXPECT_EQ(r.out, want);
}

TEST(WindowsProcess, ChildInheritsNoHandleButItsStandardStreams) {
  // An inheritable handle of ours that a start without a handle list would pass on.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const run_result r = run_and_capture({executable_path(), "--child-probe",
                                        std::to_string(reinterpret_cast<std::uintptr_t>(event))});
  CloseHandle(event);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.out, "absent\n");
}

TEST(WindowsProcess, MissingProgramIsNotStarted) {
  const run_result r = run_and_capture({"C:/no/such/program-tarn.exe", "x"});
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.error == ERROR_FILE_NOT_FOUND || r.error == ERROR_PATH_NOT_FOUND) << r.error;
  EXPECT_FALSE(spawn_detached({}));
}

TEST(WindowsDurableSync, FlushesWrittenFilesAndRefusesOthers) {
  const std::string path = g_scratch + "/d\xC3\xBCrable.txt";
  const int fd = _wopen(wide(path).c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(_write(fd, "abc", 3), 3);
  EXPECT_EQ(durable_sync(fd), 0);
  _close(fd);

  const int reader = open_for_reading(path.c_str());
  ASSERT_GE(reader, 0);
  errno = 0;
  EXPECT_EQ(durable_sync(reader), -1);
  EXPECT_EQ(errno, EINVAL);
  _close(reader);
  errno = 0;
  EXPECT_EQ(durable_sync(12345), -1);
  EXPECT_EQ(errno, EBADF);

  fbvector<uint8_t> bytes;
  EXPECT_EQ(utils::read_file(path.c_str(), bytes), 3);
  EXPECT_TRUE(utils::file_exists(path));
  EXPECT_FALSE(utils::file_exists(g_scratch + "/missing"));
  EXPECT_TRUE(utils::file_exists(g_scratch));  // a folder, as open(2) finds one
  EXPECT_EQ(utils::read_file(g_scratch.c_str(), bytes), 0);
}

TEST(WindowsPaths, AbsolutePathsUseOneSeparator) {
  const std::string here = absolute_path("x\\y");
  EXPECT_EQ(here.find('\\'), std::string::npos) << here;
  EXPECT_EQ(here.substr(here.size() - 4), "/x/y");
  EXPECT_EQ(absolute_path("C:\\a\\b"), "C:/a/b");
}

// TarnVistrel's settings file is read on Windows too (for the library's users), from a home
// folder whose name is not ASCII (USERPROFILE is set to the scratch folder before any test).
TEST(WindowsSettingsFile, ReadFromANonAsciiHomeAndStillNoAddressWithoutTheSetting) {
  const std::string file = tq::FileUtils::get_tarn_vistrel_config_path();
  ASSERT_EQ(file.compare(0, g_scratch.size(), g_scratch), 0) << file;
  ASSERT_EQ(file.find('\\'), std::string::npos) << file;
  ASSERT_TRUE(make_folders(file.substr(0, file.rfind('/'))));
  ASSERT_TRUE(write_whole(file, R"({"streamdeck_ip": "10.1.2.3", "streamdeck_port": "4476"})"))
      << file;
  const tq::TqConfig config = tq::ConfigProxy::read_tarn_vistrel_config();
  EXPECT_EQ(config.streamdeck_ip, "10.1.2.3");
  EXPECT_EQ(config.streamdeck_port, 4476);
  EXPECT_EQ(settings_file_in_use(), file);
  const AppAddress from_file =
      address_from_file(config.streamdeck_ip, config.streamdeck_port, file);
  EXPECT_TRUE(from_file.valid()) << from_file.invalid;

  // The plugin on Windows does not take it: no setting, no address.
  const AppAddress none = address_without_setting();
  EXPECT_FALSE(none.valid());
  EXPECT_STREQ(none.source_text(), "none");
  EXPECT_EQ(none.invalid, kNoAddress);
  EXPECT_EQ(none.label(), "");
  EXPECT_EQ(none.port, 4475);  // offered by the panel beside the empty address
}

// The child program: prints its arguments as the system gives them, or whether a handle value
// is open in it.
int child_main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string out;
  int code = 3;
  if (count >= 3 && wcscmp(args[1], L"--child-probe") == 0) {
    const auto value = static_cast<std::uintptr_t>(std::stoull(utf8(args[2], wcslen(args[2]))));
    DWORD flags = 0;
    out =
        GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "inherited\n" : "absent\n";
    code = 0;
  } else {
    for (int i = 2; i < count; ++i) out += "[" + utf8(args[i], wcslen(args[i])) + "]\n";
  }
  LocalFree(args);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);
  return code;
}

}  // namespace
}  // namespace tarn::core::platform

int main(int argc, char** argv) {
  using namespace tarn::core::platform;
  if (argc >= 2 &&
      (std::string(argv[1]) == "--child-echo" || std::string(argv[1]) == "--child-probe")) {
    return child_main();
  }
  g_scratch = make_scratch_folder();
  SetEnvironmentVariableW(L"USERPROFILE", wide(g_scratch).c_str());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
