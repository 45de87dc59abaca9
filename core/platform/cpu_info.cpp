#include "core/platform/cpu_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace tarn {
namespace core {
namespace platform {
namespace detail {

bool sysctl_number(sysctl_call call, const char* name, std::uint64_t* out) {
  unsigned char bytes[8] = {};
  std::size_t size = sizeof bytes;
  if (call(name, bytes, &size) != 0) return false;
  if (size == 4) {
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    *out = v;
    return true;
  }
  if (size == 8) {
    std::memcpy(out, bytes, 8);
    return true;
  }
  return false;
}

bool sysctl_count(sysctl_call call, const char* name, std::uint32_t* out) {
  std::uint64_t v = 0;
  if (!sysctl_number(call, name, &v) || v == 0 || v > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  *out = static_cast<std::uint32_t>(v);
  return true;
}

bool sysctl_text(sysctl_call call, const char* name, std::string* out) {
  for (int round = 0; round < 4; ++round) {
    std::size_t size = 0;
    if (call(name, nullptr, &size) != 0 || size == 0) return false;
    std::vector<char> buffer(size + 1, '\0');  // one spare byte: the value may lack its zero
    std::size_t got = size;
    if (call(name, buffer.data(), &got) != 0) {
      if (errno == ENOMEM) continue;  // it grew between the two calls
      return false;
    }
    buffer[std::min(got, size)] = '\0';
    std::string text(buffer.data());
    if (text.empty()) return false;
    *out = std::move(text);
    return true;
  }
  return false;
}

bool sysctl_text(sysctl_call call, const char* name, char* out, std::size_t size) {
  std::string text;
  if (size == 0 || !sysctl_text(call, name, &text)) return false;
  std::snprintf(out, size, "%s", text.c_str());
  return true;
}

bool count_processor_cores(const unsigned char* records, std::size_t size, std::uint32_t* physical,
                           std::uint32_t* logical) {
  // The record layout (SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX for a processor core): the
  // relationship and size, then PROCESSOR_RELATIONSHIP: flags, efficiency class, 20 reserved
  // bytes, the group count (2 bytes) and as many GROUP_AFFINITY entries of 16 bytes (an 8-byte
  // mask on 64-bit Windows, the group number and 6 reserved bytes), from offset 8 + 24.
  constexpr std::uint32_t kRelationProcessorCore = 0;
  constexpr std::size_t kHeader = 8, kGroupCountAt = kHeader + 22, kMasksAt = kHeader + 24;
  constexpr std::size_t kGroupAffinity = 16;
  std::uint32_t cores = 0, threads = 0;
  std::size_t at = 0;
  while (at < size) {
    if (size - at < kHeader) return false;
    std::uint32_t relationship = 0, record = 0;
    std::memcpy(&relationship, records + at, 4);
    std::memcpy(&record, records + at + 4, 4);
    if (record < kHeader || record > size - at) return false;
    if (relationship == kRelationProcessorCore) {
      if (record < kMasksAt) return false;
      std::uint16_t groups = 0;
      std::memcpy(&groups, records + at + kGroupCountAt, 2);
      if (kMasksAt + std::size_t{groups} * kGroupAffinity > record) return false;
      ++cores;
      for (std::uint16_t g = 0; g < groups; ++g) {
        std::uint64_t mask = 0;
        std::memcpy(&mask, records + at + kMasksAt + g * kGroupAffinity, 8);
        for (; mask != 0; mask &= mask - 1) ++threads;
      }
    }
    at += record;
  }
  if (cores == 0) return false;
  *physical = cores;
  *logical = threads != 0 ? threads : cores;
  return true;
}

}  // namespace detail
}  // namespace platform
}  // namespace core
}  // namespace tarn
