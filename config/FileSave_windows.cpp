#include <windows.h>

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "config/FileSave.h"
#include "config/SaveFormat.h"
#include "core/platform/windows/text.h"

namespace tq::file_save {

namespace pt = boost::property_tree;
using Kind = save_format::Found::Kind;

namespace {

// The system's reason, in words that do not depend on the user's language (the system's own
// message texts do): the common errors by name, the rest by number.
std::string reason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "File in use by another process";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_INVALID_NAME:
    case ERROR_NO_UNICODE_TRANSLATION:
      return "Invalid file name";
    default:
      return "Windows error " + std::to_string(error);
  }
}

[[noreturn]] void throw_file_error(const char* what, const tarn::fbstring& path, DWORD error) {
  throw pt::json_parser_error(std::string(what) + " (" + reason(error) + ")", path, 0);
}

// UTF-8 to UTF-16, for the system's calls; throws "cannot open file" for bytes that are not
// UTF-8.
std::wstring wide(const tarn::fbstring& path) {
  std::wstring out;
  if (!tarn::core::platform::windows::to_wide(path, &out)) {
    throw_file_error("cannot open file", path, ::GetLastError());
  }
  return out;
}

// UTF-16 from the system to UTF-8; "" for text that is not UTF-16.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), size, nullptr, nullptr);
  return out;
}

// Closes a handle at the end of its scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  // Closes now; false when closing failed.
  bool close() {
    const bool closed = !valid() || ::CloseHandle(m_handle) != 0;
    m_handle = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE m_handle;
};

// Reads all of the open file `file` into `out`; false with the last error set when a read fails.
bool read_all(HANDLE file, std::string& out) {
  out.clear();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    out.append(buffer, got);
  }
}

// The bytes of the file at `path` (any other process may be writing or replacing it meanwhile).
bool read_whole(const std::wstring& path, std::string& out, DWORD& error) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || !read_all(file.get(), out)) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

// The folder part of `path` (both separators count) and the name in it.
std::pair<tarn::fbstring, tarn::fbstring> split_folder(const tarn::fbstring& path) {
  return save_format::split_folder(path, "/\\");
}

// True when process `pid` may still be running here: it exists, or it cannot be asked about.
bool process_may_live(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool alive = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  ::CloseHandle(process);
  return alive;
}

// Removes the temporary files of `base` in `folder` that a killed save left behind: plain files
// whose process is gone and that have not changed for kStaleAfterSeconds. Failures are ignored.
void remove_stale_temp_files(const tarn::fbstring& folder, const tarn::fbstring& base) {
  const std::wstring pattern = wide(folder + "/" + base + ".tmp-*");
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now_time;
  ::GetSystemTimeAsFileTime(&now_time);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  constexpr std::uint64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns
  const std::uint64_t now = ticks(now_time);
  std::vector<std::wstring> stale;
  do {
    const std::uint32_t pid = save_format::temp_file_pid(narrow(found.cFileName), base);
    if (pid == 0 || pid == ::GetCurrentProcessId()) continue;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    const std::uint64_t changed = ticks(found.ftLastWriteTime);
    // A time in the future counts as just changed.
    if (changed > now ||
        now - changed <
            static_cast<std::uint64_t>(save_format::kStaleAfterSeconds) * kTicksPerSecond) {
      continue;
    }
    if (process_may_live(pid)) continue;
    stale.push_back(wide(folder) + L"/" + found.cFileName);  // one separator throughout
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const std::wstring& name : stale) ::DeleteFileW(name.c_str());
}

// Creates a new temporary file next to `path` under a name nobody could have planted (never an
// existing file). Sets `temp_path`; an invalid handle with the last error set when it cannot.
HANDLE open_temp_file(const tarn::fbstring& path, std::wstring& temp_path) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp_path = wide(save_format::temp_file_name(path, ::GetCurrentProcessId()));
    HANDLE file = ::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  ::SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Writes all of `content` to the open file `file` and makes it durable; false with the last error
// set when a step fails.
bool write_durably(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    constexpr std::size_t kChunk = 1u << 30;
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min(content.size(), kChunk));
    if (!::WriteFile(file, content.data(), size, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    content.remove_prefix(written);
  }
  return ::FlushFileBuffers(file) != 0;
}

}  // namespace

void replace_file(const tarn::fbstring& path, const std::string& content) {
  if (path.empty()) throw pt::json_parser_error("cannot open file", path, 0);
  const std::wstring target = wide(path);
  const auto [folder, base] = split_folder(path);

  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool had_previous = attributes != INVALID_FILE_ATTRIBUTES;
  if (!had_previous) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) throw_file_error("cannot open file", path, error);
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw_file_error("cannot open file", path, ERROR_ACCESS_DENIED);
  } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // A read-only file stays as it is, as on the other systems.
    throw_file_error("cannot open file", path, ERROR_ACCESS_DENIED);
  }

  remove_stale_temp_files(folder, base);

  std::wstring temp_path;
  Handle temp(open_temp_file(path, temp_path));
  if (!temp.valid()) throw_file_error("cannot open file", path, ::GetLastError());
  // The temporary file must not outlive a failed save.
  struct Remover {
    const std::wstring& path;
    bool armed = true;
    ~Remover() {
      if (armed) ::DeleteFileW(path.c_str());
    }
  } remover{temp_path};

  if (!write_durably(temp.get(), content)) throw_file_error("write error", path, ::GetLastError());
  if (!temp.close()) throw_file_error("write error", path, ::GetLastError());

  if (!had_previous) {
    if (!::MoveFileExW(temp_path.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw_file_error("cannot replace file", path, ::GetLastError());
    }
    remover.armed = false;
    return;
  }
  // ReplaceFileW keeps the replaced file's security descriptor, attributes and streams. Its
  // attributes are given to the new file beforehand as well: not every implementation of the
  // call carries them over (Wine's does not).
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if ((attributes & kKept) != 0) ::SetFileAttributesW(temp_path.c_str(), attributes & kKept);
  if (::ReplaceFileW(target.c_str(), temp_path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
    remover.armed = false;
    return;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
    // The replaced file is gone already and the new content is still under its temporary name:
    // moving it into place is the only way left to a file at `path`.
    if (::MoveFileExW(temp_path.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      remover.armed = false;
      return;
    }
    remover.armed = false;  // it holds the only copy of the settings now
    throw pt::json_parser_error("cannot replace file (" + reason(error) +
                                    "); the new settings are left in " + narrow(temp_path),
                                path, 0);
  }
  throw_file_error("cannot replace file", path, error);
}

std::string read_file(const tarn::fbstring& path) {
  const std::wstring file = wide(path);
  std::string bytes;
  DWORD error = 0;
  if (!read_whole(file, bytes, error)) {
    throw_file_error(error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND ||
                             error == ERROR_PATH_NOT_FOUND
                         ? "cannot open file"
                         : "cannot read file",
                     path, error);
  }
  // Saves here never write in place, but a file shared with another system may carry what an
  // interrupted save there left: its content is worked out, and that system puts it right.
  std::string journal;
  DWORD journal_error = 0;
  if (read_whole(wide(save_format::journal_path(path)), journal, journal_error)) {
    const save_format::Found found = save_format::classify(journal);
    if (found.kind == Kind::complete && found.start == 0) return std::string(found.content);
  }
  return std::string(save_format::classify(bytes).content);
}

}  // namespace tq::file_save
