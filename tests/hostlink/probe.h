// Runs copies of hostlink_probe placed in temporary folders, for the tests of the plugin folder
// search and the localizer, which depend on where the executable lives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hostlink_test {

/// A fresh folder under the system temp folder (symbolic links resolved), removed with
/// everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

/// Copies the probe executable to `destination` (creating its folders) and returns that path.
std::filesystem::path place_probe(const std::filesystem::path& destination);

/// Writes `content` to `file`.
void write_file(const std::filesystem::path& file, const std::string& content);

/// Runs `executable` with `args` (no shell) and returns its standard output lines; a process
/// that does not exit with status 0 adds a line "exit status N".
std::vector<std::string> run(const std::filesystem::path& executable,
                             const std::vector<std::string>& args);

}  // namespace hostlink_test
