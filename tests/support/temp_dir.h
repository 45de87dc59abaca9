// A fresh folder under the system's temporary folder (TMPDIR when set) for one test, removed
// with everything in it when the object goes. Header-only, so every test binary can use it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarn::testing {

class TempDir {
 public:
  /// Throws std::runtime_error when the folder cannot be created.
  explicit TempDir(const std::string& prefix = "tarn-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  /// The path of `name` inside the folder (nothing is created).
  std::string file(const std::string& name) const { return m_path + "/" + name; }
  /// Writes `content` to `name` inside the folder and returns its path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string path = file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

 private:
  std::string m_path;
};

}  // namespace tarn::testing
