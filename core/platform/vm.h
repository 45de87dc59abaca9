// Virtual-memory calls behind the mirrored circular buffer: reserve, give back and map a second
// time, on a shared memory file (memfd) so the same pages can appear at two addresses.
// The calls are thread-safe; the table of calls may be swapped for a fake while no buffer is
// being set up (tests only).
#pragma once

#include <cstdint>

namespace tarn {
namespace core {
namespace platform {

/// The memory operations one mapping attempt needs. Every call returns 0 on success or an errno
/// value; addresses are plain integers.
struct vm_calls {
  /// Reserves `bytes` bytes at an address the kernel chooses and stores it in `*address`. The
  /// first `backed` bytes are readable and writable and backed by a new shared memory file,
  /// whose descriptor goes to `*file`; the rest is reserved without access. On failure nothing
  /// is held.
  int (*allocate)(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* address, int* file);
  /// Gives back `bytes` bytes at `address` (pages not mapped are ignored).
  int (*deallocate)(std::uintptr_t address, std::uint64_t bytes);
  /// Maps the first `bytes` bytes of `file` readable and writable, shared, at exactly `target`
  /// without replacing anything mapped there. `*placed` receives where the mapping landed
  /// (another address when the kernel treats `target` as a hint only).
  int (*remap)(std::uintptr_t target, std::uint64_t bytes, int file, std::uintptr_t* placed);
  /// Closes a file from `allocate`; its pages live on as long as a mapping holds them.
  void (*close_file)(int file);
};

/// The calls in use: the Linux ones unless a fake was installed.
const vm_calls& vm();

/// Installs `calls` for every later `vm()`; null restores the Linux calls. `calls` must outlive
/// its use. Meant for tests that need a failing or racing address space.
void set_vm_calls(const vm_calls* calls);

/// The system page size in bytes (a power of two).
std::uint64_t vm_page_size();

}  // namespace platform
}  // namespace core
}  // namespace tarn
