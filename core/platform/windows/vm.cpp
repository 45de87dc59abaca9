#include "core/platform/vm.h"

#include <windows.h>

#include <atomic>

namespace tarn {
namespace core {
namespace platform {
namespace {

// The placeholder flags, for headers that predate them.
constexpr ULONG kReservePlaceholder = 0x00040000;   // MEM_RESERVE_PLACEHOLDER
constexpr ULONG kReplacePlaceholder = 0x00004000;   // MEM_REPLACE_PLACEHOLDER
constexpr DWORD kPreservePlaceholder = 0x00000002;  // MEM_PRESERVE_PLACEHOLDER

using virtual_alloc2_fn = PVOID(WINAPI*)(HANDLE process, PVOID base, SIZE_T size, ULONG type,
                                         ULONG protect, void* parameters, ULONG count);
using map_view3_fn = PVOID(WINAPI*)(HANDLE section, HANDLE process, PVOID base, ULONG64 offset,
                                    SIZE_T size, ULONG type, ULONG protect, void* parameters,
                                    ULONG count);

// Both calls are in kernelbase.dll from Windows 10 1803 on; an older system has neither.
struct placeholder_calls {
  virtual_alloc2_fn virtual_alloc2 = nullptr;
  map_view3_fn map_view3 = nullptr;
};

const placeholder_calls& placeholders() {
  static const placeholder_calls calls = [] {
    placeholder_calls c;
    if (HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll")) {
      c.virtual_alloc2 =
          reinterpret_cast<virtual_alloc2_fn>(GetProcAddress(kernelbase, "VirtualAlloc2"));
      c.map_view3 = reinterpret_cast<map_view3_fn>(GetProcAddress(kernelbase, "MapViewOfFile3"));
    }
    if (c.virtual_alloc2 == nullptr || c.map_view3 == nullptr) c = placeholder_calls{};
    return c;
  }();
  return calls;
}

int last_error() {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_INVALID_FUNCTION;
}

int create_section(std::uint64_t size, std::intptr_t* section) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
  if (h == nullptr) return last_error();
  *section = reinterpret_cast<std::intptr_t>(h);
  return 0;
}

void close_section(std::intptr_t section) { CloseHandle(reinterpret_cast<HANDLE>(section)); }

int reserve_placeholder(std::uint64_t size, std::uintptr_t* address) {
  void* p =
      placeholders().virtual_alloc2(nullptr, nullptr, static_cast<SIZE_T>(size),
                                    MEM_RESERVE | kReservePlaceholder, PAGE_NOACCESS, nullptr, 0);
  if (p == nullptr) return last_error();
  *address = reinterpret_cast<std::uintptr_t>(p);
  return 0;
}

int split_placeholder(std::uintptr_t address, std::uint64_t size) {
  return VirtualFree(reinterpret_cast<void*>(address), static_cast<SIZE_T>(size),
                     MEM_RELEASE | kPreservePlaceholder)
             ? 0
             : last_error();
}

int map_into_placeholder(std::intptr_t section, std::uintptr_t address, std::uint64_t size) {
  void* p = placeholders().map_view3(reinterpret_cast<HANDLE>(section), nullptr,
                                     reinterpret_cast<void*>(address), 0, static_cast<SIZE_T>(size),
                                     kReplacePlaceholder, PAGE_READWRITE, nullptr, 0);
  return p != nullptr ? 0 : last_error();
}

int reserve(std::uint64_t size, std::uintptr_t* address) {
  void* p = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE, PAGE_NOACCESS);
  if (p == nullptr) return last_error();
  *address = reinterpret_cast<std::uintptr_t>(p);
  return 0;
}

int release(std::uintptr_t address) {
  return VirtualFree(reinterpret_cast<void*>(address), 0, MEM_RELEASE) ? 0 : last_error();
}

int map_at(std::intptr_t section, std::uintptr_t address, std::uint64_t size) {
  void* p = MapViewOfFileEx(reinterpret_cast<HANDLE>(section), FILE_MAP_ALL_ACCESS, 0, 0,
                            static_cast<SIZE_T>(size), reinterpret_cast<void*>(address));
  if (p == nullptr) return last_error();
  if (p != reinterpret_cast<void*>(address)) {  // never for a given address; kept as a guard
    UnmapViewOfFile(p);
    return ERROR_INVALID_ADDRESS;
  }
  return 0;
}

int unmap(std::uintptr_t address) {
  return UnmapViewOfFile(reinterpret_cast<void*>(address)) ? 0 : last_error();
}

const detail::windows_vm& system_calls() {
  static const detail::windows_vm calls = {
      create_section,
      close_section,
      placeholders().virtual_alloc2 != nullptr,
      reserve_placeholder,
      split_placeholder,
      map_into_placeholder,
      reserve,
      release,
      map_at,
      unmap,
  };
  return calls;
}

detail::windows_mirror& mirror() {
  static detail::windows_mirror* m = new detail::windows_mirror(system_calls());  // until exit
  return *m;
}

int win_allocate(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* address, int* file) {
  return mirror().allocate(bytes, backed, address, file);
}

int win_deallocate(std::uintptr_t address, std::uint64_t bytes) {
  return mirror().deallocate(address, bytes);
}

int win_remap(std::uintptr_t target, std::uint64_t bytes, std::uintptr_t source, int file,
              std::uintptr_t* placed) {
  return mirror().remap(target, bytes, source, file, placed);
}

void win_close_file(int file) { mirror().close_file(file); }

const vm_calls kWindowsCalls = {win_allocate, win_deallocate, win_remap, win_close_file};

std::atomic<const vm_calls*> g_calls{&kWindowsCalls};

}  // namespace

const vm_calls& vm() { return *g_calls.load(std::memory_order_acquire); }

void set_vm_calls(const vm_calls* calls) {
  g_calls.store(calls ? calls : &kWindowsCalls, std::memory_order_release);
}

std::uint64_t vm_page_size() {
  // Views must start on the allocation granularity (64 KiB), not only on a page: the mirror's
  // halves are sized and placed in these units.
  static const std::uint64_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity > 0 ? std::uint64_t{info.dwAllocationGranularity}
                                            : std::uint64_t{65536};
  }();
  return size;
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
