#include "core/platform/file_dialog.h"

#include <cstdlib>

namespace tarn {
namespace core {
namespace platform {
namespace dialog {
namespace {

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

const char* dialog_command(kind k, const char* filter_list, const char* default_path,
                           std::vector<std::string>* argv) {
  if (!has_display()) return "no display to show the dialog on";
  *argv = zenity_argv(k, filter_list, default_path);
  return nullptr;
}

answer read_answer(bool started, int exit_code, std::string out) {
  return read_zenity(started, exit_code, std::move(out));
}

}  // namespace dialog
}  // namespace platform
}  // namespace core
}  // namespace tarn
