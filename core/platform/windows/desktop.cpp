#include "core/platform/desktop.h"

// clang-format off: windows.h comes first, the other system headers build on its types.
#include <windows.h>
// clang-format on

#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/platform/windows/text.h"

namespace tarn {
namespace core {
namespace platform {
namespace {

struct handle_closer {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using owned_handle = std::unique_ptr<void, handle_closer>;

// An inheritable copy of `h` for one child; the original keeps its own inheritance, so that no
// other program started meanwhile gets it.
HANDLE inheritable_copy(HANDLE h) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// The null device, inheritable, for a standard stream this process does not have (a program
// of the GUI subsystem started without them).
HANDLE null_device(bool for_reading) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

HANDLE stream_for_child(DWORD which, bool for_reading) {
  HANDLE ours = GetStdHandle(which);
  if (ours != nullptr && ours != INVALID_HANDLE_VALUE) {
    if (HANDLE copy = inheritable_copy(ours)) return copy;
  }
  return null_device(for_reading);
}

// Starts `argv` with exactly three inherited handles: standard input and error as ours (or the
// null device), standard output `out` when given. The child's process handle, or null with the
// error in `*error`.
HANDLE start(const std::vector<std::string>& argv, HANDLE out, int* error) {
  std::string line;
  std::wstring wide_line;
  if (!detail::windows_command_line(argv, &line) || !windows::to_wide(line, &wide_line)) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  owned_handle in(stream_for_child(STD_INPUT_HANDLE, true));
  owned_handle output(out != nullptr ? inheritable_copy(out)
                                     : stream_for_child(STD_OUTPUT_HANDLE, false));
  owned_handle err(stream_for_child(STD_ERROR_HANDLE, false));
  if (!in || !output || !err) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  HANDLE inherited[3] = {in.get(), output.get(), err.get()};

  // The handle list: the child inherits these three and nothing else, even though other
  // inheritable handles of this process exist.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> cleanup(
      attributes, &DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = err.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line: it gets its own copy. No console window for
  // a console program started from this one.
  std::vector<wchar_t> command(wide_line.begin(), wide_line.end());
  command.push_back(L'\0');
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup.StartupInfo, &process)) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

using set_description_fn = HRESULT(WINAPI*)(HANDLE thread, PCWSTR description);

set_description_fn set_description() {
  // Windows 10 1607 and later; looked up so that the program still starts where it is missing.
  static const set_description_fn fn = [] {
    for (const wchar_t* module : {L"kernel32.dll", L"kernelbase.dll"}) {
      if (HMODULE h = GetModuleHandleW(module)) {
        if (FARPROC p = GetProcAddress(h, "SetThreadDescription")) {
          return reinterpret_cast<set_description_fn>(reinterpret_cast<void*>(p));
        }
      }
    }
    return static_cast<set_description_fn>(nullptr);
  }();
  return fn;
}

}  // namespace

run_result run_and_capture(const std::vector<std::string>& argv) {
  run_result result;
  if (argv.empty()) {
    result.error = ERROR_INVALID_PARAMETER;
    return result;
  }
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    result.error = static_cast<int>(GetLastError());
    return result;
  }
  owned_handle reader(read_end);
  owned_handle process(start(argv, write_end, &result.error));
  // Our write end closed, the read below ends when the child (and whatever it started with its
  // output) has closed its own.
  CloseHandle(write_end);
  if (!process) return result;
  result.started = true;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(reader.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    result.out.append(chunk, got);
  }
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) result.exit_code = static_cast<int>(code);
  return result;
}

bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  int error = 0;
  HANDLE process = start(argv, nullptr, &error);
  if (process == nullptr) return false;
  CloseHandle(process);  // nothing to reap on Windows
  return true;
}

bool open_with_default_app(const std::string& url) {
  const std::string path = detail::windows_path_of_file_url(url);
  std::wstring target;
  if (!windows::to_wide(path.empty() ? url : path, &target) || target.empty()) return false;
  // The shell may hand the request to a COM handler: it wants an apartment on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE done =
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
  return reinterpret_cast<INT_PTR>(done) > 32;  // its documented success test
}

void set_current_thread_name(const char* name) {
  if (name == nullptr) return;
  const set_description_fn fn = set_description();
  std::wstring wide_name;
  // No limit to cut to, but a name cut inside a character by its caller is still refused whole.
  if (fn == nullptr || !windows::to_wide(detail::thread_name_prefix(name, 1024), &wide_name)) {
    return;
  }
  fn(GetCurrentThread(), wide_name.c_str());
}

std::string absolute_path(const std::string& path) {
  std::wstring wide_path;
  if (!windows::to_wide(path.empty() ? "." : path, &wide_path)) return {};
  DWORD size = GetFullPathNameW(wide_path.c_str(), 0, nullptr, nullptr);
  for (int round = 0; round < 3 && size > 0; ++round) {
    std::wstring full(size, L'\0');
    const DWORD got = GetFullPathNameW(wide_path.c_str(), size, &full[0], nullptr);
    if (got == 0) return {};
    if (got < size) return detail::forward_slashes(windows::utf8(full.data(), got));
    size = got;
  }
  return {};
}

void* load_library(const std::string& path, std::string* error) {
  std::wstring wide_path;
  if (!windows::to_wide(path, &wide_path)) {
    *error = "the path is not UTF-8";
    return nullptr;
  }
  HMODULE module = LoadLibraryW(wide_path.c_str());
  if (module == nullptr)
    *error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* library_symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void free_library(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
