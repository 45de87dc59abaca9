#include "core/platform/executable.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace tarn {
namespace core {
namespace platform {
namespace detail {

fbstring executable_path_from(executable_path_call get_path, resolve_path_call resolve) {
  std::vector<char> buffer(256);
  // The size can only grow between two calls when the program was started again meanwhile,
  // which cannot happen; a few rounds are enough.
  for (int round = 0;; ++round) {
    auto size = static_cast<std::uint32_t>(buffer.size());
    if (get_path(buffer.data(), &size) == 0) break;
    if (round == 3 || size <= buffer.size() || size > (1u << 16)) return {};
    buffer.resize(size);
  }
  buffer.back() = '\0';
  std::unique_ptr<char, decltype(&std::free)> resolved(resolve(buffer.data(), nullptr), &std::free);
  if (!resolved) return {};
  return fbstring(resolved.get());
}

}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
