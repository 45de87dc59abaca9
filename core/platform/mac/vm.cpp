#include "core/platform/vm.h"

#include <mach/mach.h>
#include <unistd.h>

#include <atomic>

namespace tarn {
namespace core {
namespace platform {
namespace {

int mach_allocate_anywhere(std::uintptr_t* address, std::uint64_t size) {
  vm_address_t at = 0;
  const kern_return_t kr = vm_allocate(mach_task_self(), &at, size, VM_FLAGS_ANYWHERE);
  if (kr == KERN_SUCCESS) *address = at;
  return kr;
}

int mach_deallocate_range(std::uintptr_t address, std::uint64_t size) {
  return vm_deallocate(mach_task_self(), address, size);
}

int mach_remap_fixed(std::uintptr_t* target, std::uint64_t size, std::uintptr_t source) {
  vm_address_t at = *target;
  vm_prot_t current = VM_PROT_NONE;
  vm_prot_t most = VM_PROT_NONE;
  // copy = false: the new range shares the source's pages instead of copying them.
  const kern_return_t kr =
      vm_remap(mach_task_self(), &at, size, 0, VM_FLAGS_FIXED, mach_task_self(), source, false,
               &current, &most, VM_INHERIT_DEFAULT);
  if (kr == KERN_SUCCESS) *target = at;
  return kr;
}

const detail::mach_vm kMach = {mach_allocate_anywhere, mach_deallocate_range, mach_remap_fixed};

int mac_allocate(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* address, int* file) {
  return detail::mach_allocate(kMach, bytes, backed, address, file);
}

int mac_deallocate(std::uintptr_t address, std::uint64_t bytes) {
  return detail::mach_deallocate(kMach, address, bytes);
}

int mac_remap(std::uintptr_t target, std::uint64_t bytes, std::uintptr_t source, int /*file*/,
              std::uintptr_t* placed) {
  return detail::mach_remap(kMach, target, bytes, source, placed);
}

void mac_close_file(int) {}

const vm_calls kMacCalls = {mac_allocate, mac_deallocate, mac_remap, mac_close_file};

std::atomic<const vm_calls*> g_calls{&kMacCalls};

}  // namespace

const vm_calls& vm() { return *g_calls.load(std::memory_order_acquire); }

void set_vm_calls(const vm_calls* calls) {
  g_calls.store(calls ? calls : &kMacCalls, std::memory_order_release);
}

std::uint64_t vm_page_size() {
  static const std::uint64_t size = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<std::uint64_t>(v) : std::uint64_t{16384};
  }();
  return size;
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
