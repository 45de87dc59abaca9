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

namespace {

constexpr int kWinInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
constexpr int kWinInvalidAddress = 487;   // ERROR_INVALID_ADDRESS

int as_file(std::intptr_t section) { return static_cast<int>(section); }
std::intptr_t as_section(int file) { return static_cast<std::intptr_t>(file); }

}  // namespace

bool windows_mirror::uses_placeholders() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls.placeholders && !m_refused;
}

int windows_mirror::allocate(std::uint64_t bytes, std::uint64_t backed, std::uintptr_t* address,
                             int* file) {
  if (bytes == 0 || backed == 0 || backed > bytes || !fits(bytes)) return kWinInvalidParameter;
  std::intptr_t section = 0;
  if (const int err = m_calls.create_section(backed, &section); err != 0) return err;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::uintptr_t base = 0;
  if (m_calls.placeholders && !m_refused) {
    int err = m_calls.reserve_placeholder(bytes, &base);
    if (err == 0) {
      err = bytes == backed ? 0 : m_calls.split_placeholder(base, backed);
      if (err == 0) err = m_calls.map_into_placeholder(section, base, backed);
      if (err == 0) {
        m_regions[base] = {backed, held::view};
        if (bytes != backed) m_regions[base + backed] = {bytes - backed, held::placeholder};
        *address = base;
        *file = as_file(section);
        return 0;
      }
      // A split placeholder is two: release both halves (the second is not there when the split
      // failed, and its release then fails harmlessly).
      m_calls.release(base);
      if (bytes != backed) m_calls.release(base + backed);
    }
    // Refused (Wine, or a system that lists the calls but will not make placeholders): the
    // fallback from now on.
    m_refused = true;
  }
  int err = m_calls.reserve(bytes, &base);
  if (err == 0) err = m_calls.release(base);
  // Another thread may take the address between the release and the mapping: the caller's
  // next attempt starts over.
  if (err == 0) err = m_calls.map_at(section, base, backed);
  if (err != 0) {
    m_calls.close_section(section);
    return err;
  }
  m_regions[base] = {backed, held::view};
  *address = base;
  *file = as_file(section);
  return 0;
}

int windows_mirror::deallocate(std::uintptr_t address, std::uint64_t bytes) {
  if (!fits(bytes) || address + bytes < address) return kWinInvalidParameter;
  std::lock_guard<std::mutex> lock(m_mutex);
  int result = 0;
  auto it = m_regions.lower_bound(address);
  while (it != m_regions.end() && it->first < address + bytes) {
    region& r = it->second;
    if (r.what == held::placeholder && it->first == address && r.size == bytes) {
      r.what = held::kept_placeholder;  // for the remap that follows
      ++it;
      continue;
    }
    const int err = r.what == held::view ? m_calls.unmap(it->first) : m_calls.release(it->first);
    if (err != 0 && result == 0) result = err;
    it = m_regions.erase(it);
  }
  return result;
}

int windows_mirror::remap(std::uintptr_t target, std::uint64_t bytes, std::uintptr_t /*source*/,
                          int file, std::uintptr_t* placed) {
  if (bytes == 0 || !fits(bytes)) return kWinInvalidParameter;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_regions.find(target);
  if (it != m_regions.end() && it->second.what != held::kept_placeholder) {
    return kWinInvalidAddress;  // something of ours is mapped there
  }
  int err = 0;
  if (it != m_regions.end()) {
    if (it->second.size != bytes) return kWinInvalidParameter;
    err = m_calls.map_into_placeholder(as_section(file), target, bytes);
    if (err != 0) {
      m_calls.release(target);
      m_regions.erase(it);
      return err;
    }
  } else {
    err = m_calls.map_at(as_section(file), target, bytes);
    if (err != 0) return err;
  }
  m_regions[target] = {bytes, held::view};
  *placed = target;
  return 0;
}

void windows_mirror::close_file(int file) {
  // The views keep the section's pages alive after its handle is closed.
  if (file != -1) m_calls.close_section(as_section(file));
}

}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
