#include "core/platform/cpu_info.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/arch/cpuid.h"
#include "core/platform/windows/text.h"

namespace tarn {
namespace core {
namespace platform {
namespace {

bool core_counts(std::uint32_t* physical, std::uint32_t* logical) {
  DWORD size = 0;
  GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size);
  for (int round = 0; round < 3 && size > 0; ++round) {
    std::vector<unsigned char> records(size);
    auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(records.data());
    if (GetLogicalProcessorInformationEx(RelationProcessorCore, first, &size)) {
      return detail::count_processor_cores(records.data(), size, physical, logical);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  }
  return false;
}

bool win_physical_cores(std::uint32_t* count) {
  std::uint32_t physical = 0, logical = 0;
  if (!core_counts(&physical, &logical)) return false;
  *count = physical;
  return true;
}

bool win_logical_cpus(std::uint32_t* count) {
  std::uint32_t physical = 0, logical = 0;
  if (!core_counts(&physical, &logical)) return false;
  *count = logical;
  return true;
}

void win_cpuid(std::uint32_t leaf, std::uint32_t regs[4]) { arch::cpuid(leaf, 0, regs); }

bool win_cpu_family(std::uint32_t*, std::uint32_t*) { return false; }

bool win_brand_string(char* out, std::size_t size) {
  // The name the system shows for the processor, as recorded at boot.
  wchar_t name[128] = {};
  DWORD bytes = sizeof name;
  if (size == 0 ||
      RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &bytes) != ERROR_SUCCESS) {
    return false;
  }
  std::string text = windows::utf8(name, wcsnlen(name, sizeof name / sizeof name[0]));
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return false;
  text = text.substr(begin, text.find_last_not_of(' ') - begin + 1);
  std::snprintf(out, size, "%s", text.c_str());
  return true;
}

bool win_machine_arch(std::string* out) {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      *out = "x86_64";
      return true;
    case PROCESSOR_ARCHITECTURE_ARM64:
      *out = "arm64";
      return true;
    case PROCESSOR_ARCHITECTURE_INTEL:
      *out = "i386";
      return true;
    default:
      return false;
  }
}

bool win_machine(char* out, std::size_t size) {
  std::string arch;
  if (size == 0 || !win_machine_arch(&arch)) return false;
  std::snprintf(out, size, "%s", arch.c_str());
  return true;
}

bool win_memory_size(std::uint64_t* bytes) {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return false;
  *bytes = status.ullTotalPhys;
  return true;
}

const cpu_queries kWindowsQueries = {win_physical_cores, win_logical_cpus, win_cpuid,
                                     win_cpu_family,     win_brand_string, win_machine,
                                     win_machine_arch,   win_memory_size};

std::atomic<const cpu_queries*> g_queries{&kWindowsQueries};

}  // namespace

const cpu_queries& cpu() { return *g_queries.load(std::memory_order_acquire); }

void set_cpu_queries(const cpu_queries* queries) {
  g_queries.store(queries ? queries : &kWindowsQueries, std::memory_order_release);
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
