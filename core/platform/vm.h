// Virtual-memory calls behind the mirrored circular buffer: reserve, give back and map the same
// pages a second time. Linux maps a shared memory file (memfd) twice; macOS remaps the pages with
// Mach VM (vm_allocate, vm_deallocate, vm_remap); Windows maps a page-file section twice, into
// placeholders (VirtualAlloc2, MapViewOfFile3) where the system has them, else at an address
// reserved and freed just before. The calls are thread-safe; the table of calls may be swapped
// for a fake while no buffer is being set up (tests only).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace tarn {
namespace core {
namespace platform {

/// The memory operations one mapping attempt needs. Every call returns 0 on success or the
/// system's error code (an errno value on Linux, a kern_return_t on macOS); addresses are plain
/// integers.
struct vm_calls {
  /// Reserves `bytes` bytes at an address the kernel chooses and stores it in `*address`. The
  /// first `backed` bytes are readable and writable, zero-filled and shareable: on Linux they are
  /// a new shared memory file, whose descriptor goes to `*file`; on macOS `*file` is -1; on
  /// Windows a page-file section, whose handle goes to `*file`. The rest is reserved (without
  /// access on Linux; a placeholder on Windows, or nothing where it has no placeholders). On
  /// failure nothing is held.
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

/// The unit mirrors are sized and placed in, in bytes (a power of two): the page size on Linux
/// and macOS, the allocation granularity (64 KiB) on Windows, where a view can only start there.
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

/// The Windows memory calls one mirror needs, each returning 0 or a GetLastError value. The
/// Windows unit passes the real ones; tests pass a fake address space. Sections are handles held
/// in an intptr_t (Windows keeps handle values within 32 bits, so they also fit the `int` file of
/// vm_calls).
struct windows_vm {
  /// CreateFileMappingW over the page file: `size` zero-filled bytes, readable and writable.
  int (*create_section)(std::uint64_t size, std::intptr_t* section);
  void (*close_section)(std::intptr_t section);  ///< CloseHandle
  /// Whether the three placeholder calls below exist (VirtualAlloc2 and MapViewOfFile3, Windows
  /// 10 1803 and later; Wine 8 has them but refuses placeholders, which reserve_placeholder then
  /// reports, and the fallback is used from then on).
  bool placeholders;
  /// VirtualAlloc2(MEM_RESERVE | MEM_RESERVE_PLACEHOLDER, PAGE_NOACCESS) anywhere.
  int (*reserve_placeholder)(std::uint64_t size, std::uintptr_t* address);
  /// VirtualFree(address, size, MEM_RELEASE | MEM_PRESERVE_PLACEHOLDER): splits off the first
  /// `size` bytes of a placeholder as a placeholder of their own.
  int (*split_placeholder)(std::uintptr_t address, std::uint64_t size);
  /// MapViewOfFile3(section, address, 0, size, MEM_REPLACE_PLACEHOLDER, PAGE_READWRITE).
  int (*map_into_placeholder)(std::intptr_t section, std::uintptr_t address, std::uint64_t size);
  /// VirtualAlloc(MEM_RESERVE, PAGE_NOACCESS) anywhere.
  int (*reserve)(std::uint64_t size, std::uintptr_t* address);
  /// VirtualFree(address, 0, MEM_RELEASE) of a whole reservation or placeholder.
  int (*release)(std::uintptr_t address);
  /// MapViewOfFileEx(section, FILE_MAP_ALL_ACCESS, 0, 0, size, address): exactly there, or a
  /// failure (ERROR_INVALID_ADDRESS when something else holds the range).
  int (*map_at)(std::intptr_t section, std::uintptr_t address, std::uint64_t size);
  int (*unmap)(std::uintptr_t address);  ///< UnmapViewOfFile
};

/// The `vm_calls` operations over `windows_vm`, for one process-wide address space. What each
/// mirror holds is recorded here, since Windows frees a view or a reservation only whole:
/// - allocate: a section of `backed` bytes; with placeholders a placeholder of `bytes` split in
///   two, the section's view replacing the lower one; else a reservation of `bytes` freed again
///   and the view mapped at its start (ERROR_INVALID_ADDRESS when another thread took the
///   address meanwhile: the caller tries again).
/// - deallocate: unmaps the recorded views and releases the recorded placeholders in the range;
///   the one placeholder that is exactly the range asked, left over from allocate, is kept for
///   the remap that follows (so that no other thread can take it), and released by a later
///   deallocate or a failed remap. Ranges not recorded are ignored.
/// - remap: replaces the kept placeholder at `target` with a second view; without one, maps the
///   view at `target` (the fallback), which fails rather than landing elsewhere.
class windows_mirror {
 public:
  explicit windows_mirror(const windows_vm& calls) : m_calls(calls) {}

  int allocate(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* address, int* file);
  int deallocate(std::uintptr_t address, std::uint64_t bytes);
  int remap(std::uintptr_t target, std::uint64_t bytes, std::uintptr_t source, int file,
            std::uintptr_t* placed);
  void close_file(int file);

  /// Whether the placeholder road is in use (it stops after the first refusal).
  bool uses_placeholders() const;

 private:
  enum class held { view, placeholder, kept_placeholder };
  struct region {
    std::uint64_t size;
    held what;
  };

  const windows_vm& m_calls;
  mutable std::mutex m_mutex;                  // guards the members below
  std::map<std::uintptr_t, region> m_regions;  // by start address
  bool m_refused = false;                      // placeholders refused once: fallback only
};

}  // namespace detail

}  // namespace platform
}  // namespace core
}  // namespace tarn
