#include "core/platform/cpu_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "core/arch/cpuid.h"

namespace tarn {
namespace core {
namespace platform {
namespace {

bool read_number(const std::string& path, long* out) {
  std::ifstream in(path);
  return static_cast<bool>(in >> *out);
}

bool linux_physical_cores(std::uint32_t* count) {
  // Online processors are listed as "0-3,6"; each has a topology folder.
  std::ifstream online("/sys/devices/system/cpu/online");
  std::string list;
  if (!std::getline(online, list)) return false;
  std::set<std::pair<long, long>> cores;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    const std::string range = list.substr(pos, end - pos);
    long first = 0, last = 0;
    if (std::sscanf(range.c_str(), "%ld-%ld", &first, &last) == 1) last = first;
    for (long cpu = first; cpu <= last && cpu >= 0; ++cpu) {
      const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
      long package = 0, core = 0;
      if (read_number(dir + "physical_package_id", &package) &&
          read_number(dir + "core_id", &core)) {
        cores.emplace(package, core);
      }
    }
    pos = end + 1;
  }
  if (cores.empty()) return false;
  *count = static_cast<std::uint32_t>(cores.size());
  return true;
}

bool linux_logical_cpus(std::uint32_t* count) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return false;
  *count = static_cast<std::uint32_t>(n);
  return true;
}

void linux_cpuid(std::uint32_t leaf, std::uint32_t regs[4]) { arch::cpuid(leaf, 0, regs); }

bool linux_cpu_family(std::uint32_t*, std::uint32_t*) { return false; }

bool linux_brand_string(char* out, std::size_t size) {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 10, "model name") != 0) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? "" : line.substr(start);
    if (value.empty() || size == 0) return false;
    std::snprintf(out, size, "%s", value.c_str());
    return true;
  }
  return false;
}

bool linux_machine(char* out, std::size_t size) {
  utsname names;
  if (uname(&names) != 0 || size == 0) return false;
  std::snprintf(out, size, "%s", names.machine);
  return true;
}

bool linux_machine_arch(std::string* out) {
  utsname names;
  if (uname(&names) != 0) return false;
  *out = names.machine;
  return true;
}

bool linux_memory_size(std::uint64_t* bytes) {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return false;
  *bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  return true;
}

const cpu_queries kLinuxQueries = {linux_physical_cores, linux_logical_cpus, linux_cpuid,
                                   linux_cpu_family,     linux_brand_string, linux_machine,
                                   linux_machine_arch,   linux_memory_size};

std::atomic<const cpu_queries*> g_queries{&kLinuxQueries};

}  // namespace

const cpu_queries& cpu() { return *g_queries.load(std::memory_order_acquire); }

void set_cpu_queries(const cpu_queries* queries) {
  g_queries.store(queries ? queries : &kLinuxQueries, std::memory_order_release);
}

}  // namespace platform
}  // namespace core
}  // namespace tarn
