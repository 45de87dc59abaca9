#include "core/platform/executable.h"

#include <unistd.h>

#include <vector>

namespace tarn {
namespace core {
namespace platform {

fbstring executable_path() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // A full buffer may mean a cut-off path: try again with more room.
    if (static_cast<size_t>(length) < buffer.size()) {
      return fbstring(buffer.data(), static_cast<size_t>(length));
    }
    if (buffer.size() >= (1u << 16)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
