// Virtual-memory calls behind the mirrored circular buffer: reserve, give back and map the same
// pages a second time. Linux maps a shared memory file (memfd) twice; macOS remaps the pages with
// Mach VM (vm_allocate, vm_deallocate, vm_remap). The calls are thread-safe; the table of calls
// may be swapped for a fake while no buffer is being set up (tests only).
#pragma once

#include <cstdint>

namespace tarn {
namespace core {
namespace platform {

/// The memory operations one mapping attempt needs. Every call returns 0 on success or the
/// system's error code (an errno value on Linux, a kern_return_t on macOS); addresses are plain
/// integers.
struct vm_calls {
  /// Reserves `bytes` bytes at an address the kernel chooses and stores it in `*address`. The
  /// first `backed` bytes are readable and writable, zero-filled and shareable: on Linux they are
  /// a new shared memory file, whose descriptor goes to `*file`; on macOS `*file` is -1. The rest
  /// is reserved (without access on Linux). On failure nothing is held.
  int (*allocate)(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* address, int* file);
  /// Gives back `bytes` bytes at `address` (pages not mapped are ignored).
  int (*deallocate)(std::uintptr_t address, std::uint64_t bytes);
  /// Maps the `bytes` bytes that `allocate` backed (at `source`, and in `file` on Linux) a second
  /// time, readable, writable and shared with the first, at exactly `target` without replacing
  /// anything mapped there. `*placed` receives where the mapping landed (another address when
  /// the kernel treats `target` as a hint only).
  int (*remap)(std::uintptr_t target, std::uint64_t bytes, std::uintptr_t source, int file,
               std::uintptr_t* placed);
  /// Closes a file from `allocate` (-1 is ignored); its pages live on as long as a mapping holds
  /// them.
  void (*close_file)(int file);
};

/// The calls in use: the system's own unless a fake was installed.
const vm_calls& vm();

/// Installs `calls` for every later `vm()`; null restores the system's calls. `calls` must outlive
/// its use. Meant for tests that need a failing or racing address space.
void set_vm_calls(const vm_calls* calls);

/// The system page size in bytes (a power of two).
std::uint64_t vm_page_size();

namespace detail {

/// The three Mach VM calls on the calling task, each returning a kern_return_t (0 on success).
/// The macOS unit passes the real ones; tests pass a fake address space.
struct mach_vm {
  /// vm_allocate with VM_FLAGS_ANYWHERE: `size` zero-filled bytes, address to `*address`.
  int (*allocate)(std::uintptr_t* address, std::uint64_t size);
  /// vm_deallocate.
  int (*deallocate)(std::uintptr_t address, std::uint64_t size);
  /// vm_remap of `size` bytes at `source` onto `*target` with VM_FLAGS_FIXED (never over another
  /// mapping), shared rather than copied; `*target` receives where it landed.
  int (*remap)(std::uintptr_t* target, std::uint64_t size, std::uintptr_t source);
};

/// The `vm_calls` operations over Mach VM. Sizes beyond the address space are refused with
/// KERN_INVALID_ARGUMENT (4), as are an empty or larger-than-reserved backed size.
int mach_allocate(const mach_vm& mach, std::uint64_t bytes, std::uint64_t backed,
                  std::uintptr_t* address, int* file);
int mach_deallocate(const mach_vm& mach, std::uintptr_t address, std::uint64_t bytes);
int mach_remap(const mach_vm& mach, std::uintptr_t target, std::uint64_t bytes,
               std::uintptr_t source, std::uintptr_t* placed);

}  // namespace detail

}  // namespace platform
}  // namespace core
}  // namespace tarn
