#include "hostlink/ESDUtilities.h"

#include <chrono>
#include <thread>

#include "core/platform/executable.h"

namespace ESDUtilities {
namespace {

std::string LastComponent(const std::string& folder) {
  if (folder == "/") return folder;
  const std::size_t slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

std::string Extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

}  // namespace

std::string GetPluginPath() {
  static std::string sPluginPath;
  if (!sPluginPath.empty()) return sPluginPath;

  const std::string executable = tarn::core::platform::executable_path();
  if (executable.empty()) return "";

  std::string folder = GetFolderPath(executable);
  while (!folder.empty()) {
    const std::string name = LastComponent(folder);
    if (name.empty() || name == "/" || name == "..") break;
    if (Extension(name) == "sdPlugin") sPluginPath = folder;
    folder = GetFolderPath(folder);
    if (!sPluginPath.empty()) break;
  }
  return sPluginPath;
}

std::string AddPathComponent(const std::string& path, const std::string& component) {
  if (path.empty()) return component;
  const bool pathEndsWithSlash = path.back() == '/';
  const bool componentStartsWithSlash = !component.empty() && component.front() == '/';
  if (pathEndsWithSlash && componentStartsWithSlash) return path + component.substr(1);
  if (pathEndsWithSlash || componentStartsWithSlash) return path + component;
  return path + "/" + component;
}

std::string GetFolderPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "";
  std::string folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? "/" : folder;
}

void DoSleep(int milliseconds) {
  if (milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ESDUtilities
