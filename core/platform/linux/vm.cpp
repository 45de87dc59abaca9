#include "core/platform/vm.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarn {
namespace core {
namespace platform {
namespace {

int linux_allocate(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* address, int* file) {
  if (bytes == 0 || backed == 0 || backed > bytes) return EINVAL;
  int fd = memfd_create("tarn_circular_buffer", MFD_CLOEXEC);
  if (fd < 0) return errno;
  if (ftruncate(fd, static_cast<off_t>(backed)) != 0) {
    int err = errno;
    close(fd);
    return err;
  }
  void* base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    int err = errno;
    close(fd);
    return err;
  }
  void* lower = mmap(base, backed, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  if (lower == MAP_FAILED) {
    int err = errno;
    munmap(base, bytes);
    close(fd);
    return err;
  }
  *address = reinterpret_cast<std::uintptr_t>(base);
  *file = fd;
  return 0;
}

int linux_deallocate(std::uintptr_t address, std::uint64_t bytes) {
  return munmap(reinterpret_cast<void*>(address), bytes) == 0 ? 0 : errno;
}

int linux_remap(std::uintptr_t target, std::uint64_t bytes, std::uintptr_t /*source*/, int file,
                std::uintptr_t* placed) {
  // MAP_FIXED_NOREPLACE fails with EEXIST when another thread took the range meanwhile; kernels
  // before 4.17 treat it as a hint, which shows up as a mapping at another address.
  void* p = mmap(reinterpret_cast<void*>(target), bytes, PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_FIXED_NOREPLACE, file, 0);
  if (p == MAP_FAILED) return errno;
  *placed = reinterpret_cast<std::uintptr_t>(p);
  return 0;
}

void linux_close_file(int file) {
  if (file >= 0) close(file);
}

const vm_calls kLinuxCalls = {linux_allocate, linux_deallocate, linux_remap, linux_close_file};

std::atomic<const vm_calls*> g_calls{&kLinuxCalls};

}  // namespace

const vm_calls& vm() { return *g_calls.load(std::memory_order_acquire); }

void set_vm_calls(const vm_calls* calls) {
  g_calls.store(calls ? calls : &kLinuxCalls, std::memory_order_release);
}

std::uint64_t vm_page_size() {
  static const std::uint64_t size = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<std::uint64_t>(v) : std::uint64_t{4096};
  }();
  return size;
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
