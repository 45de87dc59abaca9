#include "core/platform/cpu_info.h"

#include <sys/sysctl.h>
#include <sys/types.h>
#include <sys/utsname.h>

#include <atomic>
#include <string>

#include "core/arch/cpuid.h"

namespace tarn {
namespace core {
namespace platform {
namespace {

int by_name(const char* name, void* value, std::size_t* size) {
  return sysctlbyname(name, value, size, nullptr, 0);
}

bool mac_physical_cores(std::uint32_t* count) {
  return detail::sysctl_count(by_name, "hw.physicalcpu", count);
}

bool mac_logical_cpus(std::uint32_t* count) {
  return detail::sysctl_count(by_name, "hw.logicalcpu", count);
}

void mac_cpuid(std::uint32_t leaf, std::uint32_t regs[4]) { arch::cpuid(leaf, 0, regs); }

bool mac_cpu_family(std::uint32_t* family, std::uint32_t* subfamily) {
  std::uint64_t f = 0, s = 0;
  const bool has_family = detail::sysctl_number(by_name, "hw.cpufamily", &f);
  const bool has_subfamily = detail::sysctl_number(by_name, "hw.cpusubfamily", &s);
  if (has_family) *family = static_cast<std::uint32_t>(f);
  if (has_subfamily) *subfamily = static_cast<std::uint32_t>(s);
  return has_family && has_subfamily;
}

bool mac_brand_string(char* out, std::size_t size) {
  return detail::sysctl_text(by_name, "machdep.cpu.brand_string", out, size);
}

bool mac_machine(char* out, std::size_t size) {
  return detail::sysctl_text(by_name, "hw.machine", out, size);
}

// The kernel has no handler for HW_MACHINE_ARCH, so that value is never asked.
bool mac_machine_arch(std::string* out) { return detail::machine_arch_from(uname, by_name, out); }

bool mac_memory_size(std::uint64_t* bytes) {
  return detail::sysctl_number(by_name, "hw.memsize", bytes);
}

const cpu_queries kMacQueries = {mac_physical_cores, mac_logical_cpus, mac_cpuid,
                                 mac_cpu_family,     mac_brand_string, mac_machine,
                                 mac_machine_arch,   mac_memory_size};

std::atomic<const cpu_queries*> g_queries{&kMacQueries};

}  // namespace

const cpu_queries& cpu() { return *g_queries.load(std::memory_order_acquire); }

void set_cpu_queries(const cpu_queries* queries) {
  g_queries.store(queries ? queries : &kMacQueries, std::memory_order_release);
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
