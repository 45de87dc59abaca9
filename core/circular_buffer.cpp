/*
 * Builds a ring without a split at the wrap: alloc() reserves twice the size, gives back the upper
 * half and maps the lower half's pages into that hole. write() and read() can then use a single
 * memcpy from any position and afterwards bring their own position back below m_size. Both change
 * m_used, each after its copy, which hands bytes to the consumer or room to the producer.
 */
#include "core/circular_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/platform/vm.h"

namespace tarn {
namespace core {
namespace {

constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 32;

enum class failed_step { none, allocate, deallocate, remap, elsewhere };

void report(failed_step step, int err) {
  switch (step) {
    case failed_step::allocate:
      log()->error("Buffer allocation {}", err);
      break;
    case failed_step::deallocate:
      log()->error("Buffer deallocation {}", err);
      break;
    case failed_step::remap:
      log()->error("Remap buffer memory {}", err);
      break;
    case failed_step::elsewhere:
      std::fputs("Couldn't map buffer memory to end of buffer\n", stdout);
      std::fflush(stdout);
      break;
    case failed_step::none:
      break;
  }
}

}  // namespace

bool circular_buffer::init(std::uint64_t size) {
  if (!alloc(size, 5)) return false;
  m_read_pos = 0;
  m_write_pos = 0;
  // release() leaves the counter as it was, so a buffer mapped again would otherwise start with a
  // stale fill.
  m_used.store(0);
  return true;
}

bool circular_buffer::alloc(std::uint64_t size, int retries) {
  const std::uint64_t page = platform::vm_page_size();
  // The counter of bytes in flight and the page rounding are 32-bit wide: refuse what would not
  // fit rather than map a truncated size.
  const std::uint64_t rounded = size < kSizeLimit ? (size + page - 1) / page * page : kSizeLimit;
  // Tests the rounded size: with 4096-byte pages, 4294963201 rounds up to 4294967296 and is
  // refused, as a full buffer would wrap the 32-bit counter to 0.
  if (rounded >= kSizeLimit) {
    log()->error("Buffer size {} is too large: 4 GiB or more", size);
    return false;
  }

  const platform::vm_calls& vm = platform::vm();
  for (;;) {
    failed_step failed = failed_step::none;
    int err = 0;
    std::uintptr_t start = 0;
    int file = -1;
    err = vm.allocate(2 * rounded, rounded, &start, &file);
    if (err != 0) {
      failed = failed_step::allocate;
    } else {
      err = vm.deallocate(start + rounded, rounded);
      if (err != 0) {
        failed = failed_step::deallocate;
      } else {
        std::uintptr_t placed = 0;
        err = vm.remap(start + rounded, rounded, start, file, &placed);
        if (err != 0) {
          // A remap that succeeds may still land at another address, and only the adjoining one
          // forms the mirror.
          failed = failed_step::remap;
        } else if (placed == start + rounded) {
          vm.close_file(file);
          m_buffer = reinterpret_cast<std::uint8_t*>(start);
          m_size = rounded;
          return true;
        } else {
          failed = failed_step::elsewhere;
          // The cleanup below covers only addresses from `start`, so the stray copy is dropped
          // here.
          vm.deallocate(placed, rounded);
        }
      }
      // Give back what this attempt still holds: the whole reservation when its upper half could
      // not be given back, else the lower half.
      vm.deallocate(start, failed == failed_step::deallocate ? 2 * rounded : rounded);
      vm.close_file(file);
    }
    // With retries = 5 this makes up to six attempts, and just the last failure is reported.
    if (retries > 0) {
      --retries;
      continue;
    }
    report(failed, err);
    return false;
  }
}

void circular_buffer::release() {
  if (m_buffer != nullptr) {
    platform::vm().deallocate(reinterpret_cast<std::uintptr_t>(m_buffer), 2 * m_size);
  }
  m_buffer = nullptr;
  m_read_pos = 0;
  m_write_pos = 0;
  m_size = 0;
}

std::uint64_t circular_buffer::write(const void* data, std::uint64_t len) {
  if (m_buffer == nullptr) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(len, m_size - used());
  if (n == 0) return 0;
  std::memcpy(m_buffer + m_write_pos, data, n);  // may run into the mirror: one copy, no split
  m_write_pos += n;
  // The sum stays below 2 * m_size, so one subtraction is enough: size 4096, position 4000 and n
  // 200 give 4200, then 104.
  if (m_write_pos >= m_size) m_write_pos -= m_size;
  // Must follow the memcpy: the release pairs with the acquire in used(), so a consumer that sees
  // the count also sees the bytes.
  m_used.fetch_add(static_cast<std::uint32_t>(n), std::memory_order_release);
  return n;
}

std::uint64_t circular_buffer::read(void* out, std::uint64_t len) {
  if (m_buffer == nullptr) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(len, used());
  if (n == 0) return 0;
  std::memcpy(out, m_buffer + m_read_pos, n);
  m_read_pos += n;
  if (m_read_pos >= m_size) m_read_pos -= m_size;
  // Comes after the copy, so the producer cannot reuse this room while its bytes are still being
  // read.
  m_used.fetch_sub(static_cast<std::uint32_t>(n), std::memory_order_release);
  return n;
}

}  // namespace core
}  // namespace tarn
