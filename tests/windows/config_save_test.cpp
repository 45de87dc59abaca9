// The configuration save on Windows, run under Wine: a temporary file then ReplaceFileW or
// MoveFileExW, the removal of temporary files a killed save left, UTF-8 paths outside ASCII, and
// the reading of a file that an interrupted save elsewhere left a journal beside.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/ConfigProxy.h"
#include "config/FileSave.h"
#include "config/SaveFormat.h"

namespace tq {
namespace {

std::wstring wide(const std::string& text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// A fresh folder under the temporary folder, named `name` (UTF-8), removed with its files after.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    m_path = narrow(std::wstring(temp, length)) + name + "-" +
             std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
    EXPECT_TRUE(::CreateDirectoryW(wide(m_path).c_str(), nullptr)) << m_path;
  }
  ~TempFolder() {
    for (const std::string& name : names()) ::DeleteFileW(wide(m_path + "/" + name).c_str());
    ::RemoveDirectoryW(wide(m_path).c_str());
  }
  const std::string& path() const { return m_path; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(wide(m_path + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return out;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") out.push_back(narrow(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return out;
  }

 private:
  std::string m_path;
};

void write_bytes(const std::string& path, const std::string& bytes) {
  HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ::CloseHandle(file);
}

// Sets the file's last change `seconds` back.
void make_older(const std::string& path, int seconds) {
  HANDLE file = ::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  ticks.QuadPart -= static_cast<ULONGLONG>(seconds) * 10000000ull;
  FILETIME then{ticks.LowPart, ticks.HighPart};
  ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &then));
  ::CloseHandle(file);
}

// A save makes the file, a second one replaces it whole (shorter content, no tail of the old
// one) keeping its attributes, and neither leaves a temporary file; the record read back is the one
// saved. Also in a folder whose name is not ASCII.
TEST(WindowsConfigSave, SavesAndReplacesWholeInAnyFolder) {
  for (const char* name : {"tq-config", "tq-r\xc3\xa9glages-\xe8\xa8\xad\xe5\xae\x9a"}) {
    SCOPED_TRACE(name);
    TempFolder folder(name);
    const std::string path = folder.path() + "/config.json";
    file_save::replace_file(path, std::string(5000, 'x'));
    EXPECT_EQ(file_save::read_file(path), std::string(5000, 'x'));
    // The replaced file's attributes stay with the name.
    ASSERT_TRUE(::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
    file_save::replace_file(path, "{}\n");
    EXPECT_EQ(file_save::read_file(path), "{}\n");
    EXPECT_NE(::GetFileAttributesW(wide(path).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_TRUE(::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL));

    TqConfig record;
    record.streamdeck_port = 5000;
    record.streamdeck_ip = "grading-mac.local";
    ConfigProxy::save_config_in(record, path);
    const std::string text = file_save::read_file(path);
    EXPECT_NE(text.find("\"streamdeck_port\": \"5000\""), std::string::npos);
    EXPECT_NE(text.find("\"streamdeck_ip\": \"grading-mac.local\""), std::string::npos);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
  }
}

// A read-only file stays as it is, and the save says so.
TEST(WindowsConfigSave, ReadOnlyFileIsLeftAlone) {
  TempFolder folder("tq-config-ro");
  const std::string path = folder.path() + "/config.json";
  write_bytes(path, "old");
  ASSERT_TRUE(::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(file_save::replace_file(path, "new"), std::exception);
  ::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(file_save::read_file(path), "old");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

// Only temporary files of this file whose process is gone and that have not changed for ten
// minutes are removed by the next save.
TEST(WindowsConfigSave, NextSaveRemovesOnlyStaleTemporaryFiles) {
  TempFolder folder("tq-config-stale");
  const std::string dir = folder.path() + "/";
  // Windows process ids are multiples of four: this one never names a process.
  const std::string gone = "999999";
  const std::string alive = std::to_string(::GetCurrentProcessId());
  const std::string removed = "config.json.tmp-" + gone + "-a7Kq02ZxPm1B";
  const std::vector<std::string> kept = {
      "config.json.tmp-" + gone + "-Zq81mNb40pXc",   // changed just now
      "config.json.tmp-" + alive + "-a7Kq02ZxPm1B",  // a save in progress
      "other.json.tmp-" + gone + "-a7Kq02ZxPm1B",    // another file's
      "config.json.tmp-abc",                         // not this naming
  };
  write_bytes(dir + removed, "x");
  make_older(dir + removed, 11 * 60);
  for (const std::string& name : kept) {
    write_bytes(dir + name, "x");
    if (name.find("Zq81") == std::string::npos) make_older(dir + name, 11 * 60);
  }
  file_save::replace_file(dir + "config.json", "{}\n");
  std::vector<std::string> expected = kept;
  expected.push_back("config.json");
  std::vector<std::string> names = folder.names();
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// A file shared with another system, beside which an interrupted save there left its journal,
// reads as the journal's content; a journal cut short is not taken.
TEST(WindowsConfigSave, WholeJournalOfAnInterruptedSaveIsRead) {
  TempFolder folder("tq-config-journal");
  const std::string path = folder.path() + "/config.json";
  write_bytes(path, "{\"old\": \"1\"}\n");
  const std::string record = save_format::encode_record(0, 0, "{\"new\": \"1\"}\n");
  write_bytes(path + ".journal", record.substr(0, record.size() - 1));
  EXPECT_EQ(file_save::read_file(path), "{\"old\": \"1\"}\n");
  write_bytes(path + ".journal", record);
  EXPECT_EQ(file_save::read_file(path), "{\"new\": \"1\"}\n");
}

}  // namespace
}  // namespace tq
