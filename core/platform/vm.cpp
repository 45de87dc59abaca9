#include "core/platform/vm.h"

#include <limits>

namespace tarn {
namespace core {
namespace platform {
namespace detail {
namespace {

constexpr int kKernInvalidArgument = 4;  // KERN_INVALID_ARGUMENT

// Mach sizes are the address width; a 64-bit request must not wrap on a narrower one.
bool fits(std::uint64_t bytes) { return bytes <= std::numeric_limits<std::uintptr_t>::max(); }

}  // namespace

int mach_allocate(const mach_vm& mach, std::uint64_t bytes, std::uint64_t backed,
                  std::uintptr_t* address, int* file) {
  if (bytes == 0 || backed == 0 || backed > bytes || !fits(bytes)) return kKernInvalidArgument;
  // Mach memory is shareable as it is: the second mapping is made from the pages themselves, so
  // there is no file. The whole reservation is readable and writable.
  std::uintptr_t at = 0;
  const int err = mach.allocate(&at, bytes);
  if (err != 0) return err;
  *address = at;
  *file = -1;
  return 0;
}

int mach_deallocate(const mach_vm& mach, std::uintptr_t address, std::uint64_t bytes) {
  if (!fits(bytes)) return kKernInvalidArgument;
  return mach.deallocate(address, bytes);
}

int mach_remap(const mach_vm& mach, std::uintptr_t target, std::uint64_t bytes,
               std::uintptr_t source, std::uintptr_t* placed) {
  if (bytes == 0 || !fits(bytes)) return kKernInvalidArgument;
  std::uintptr_t at = target;
  const int err = mach.remap(&at, bytes, source);
  if (err != 0) return err;
  *placed = at;
  return 0;
}

}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
