// System queries behind the CPU and memory information: core counts, the processor
// identification instruction (x86_64 only), the processor's family and model text, the machine
// name and the installed memory. Linux answers from sysconf, the /sys/devices/system/cpu topology,
// /proc/cpuinfo and uname; macOS from system control values (sysctlbyname); Windows from
// GetLogicalProcessorInformationEx, GlobalMemoryStatusEx and the identification instruction's
// brand string (the registry's processor name when it has none). The calls are
// thread-safe; the table of calls may be swapped for a fake while nothing else queries (tests
// only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct utsname;

namespace tarn {
namespace core {
namespace platform {

/// Each query returns false when the system does not answer; outputs are then left alone.
struct cpu_queries {
  /// Physical cores: distinct (package, core) pairs of the online processors' topology on Linux,
  /// "hw.physicalcpu" on macOS.
  bool (*physical_cores)(std::uint32_t* count);
  /// Logical processors online ("hw.logicalcpu" on macOS).
  bool (*logical_cpus)(std::uint32_t* count);
  /// Executes the processor identification instruction for `leaf` (sub-leaf 0) and stores EAX,
  /// EBX, ECX and EDX in `regs`. Always answers (zeros where the leaf does not exist, and on
  /// every processor but x86_64).
  void (*cpuid)(std::uint32_t leaf, std::uint32_t regs[4]);
  /// Vendor family and subfamily numbers of the processor, where the system gives them
  /// ("hw.cpufamily" and "hw.cpusubfamily" on macOS; true only when both were read, but each one
  /// read is stored). Linux has none.
  bool (*cpu_family)(std::uint32_t* family, std::uint32_t* subfamily);
  /// The model text the kernel reports ("model name" of /proc/cpuinfo on Linux,
  /// "machdep.cpu.brand_string" on macOS), zero-terminated and cut to fit `size` bytes.
  bool (*brand_string)(char* out, std::size_t size);
  /// The machine hardware name (uname's machine on Linux, "hw.machine" on macOS, e.g. "x86_64"),
  /// cut to fit `size` bytes.
  bool (*machine)(char* out, std::size_t size);
  /// The machine architecture name, whole: uname's machine (e.g. "x86_64", "arm64"); on macOS
  /// "hw.machine" when uname does not answer.
  bool (*machine_arch)(std::string* out);
  /// Installed memory in bytes ("hw.memsize" on macOS).
  bool (*memory_size)(std::uint64_t* bytes);
};

/// The queries in use: the system's own unless a fake was installed.
const cpu_queries& cpu();

/// Installs `queries` for every later `cpu()`; null restores the system's queries. `queries` must
/// outlive its use. Meant for tests that need another machine.
void set_cpu_queries(const cpu_queries* queries);

namespace detail {

/// The reading half of sysctlbyname: with a null `value` stores the value's length in `*size`;
/// otherwise copies the value into `value`, which holds `*size` bytes, and stores its length.
/// 0 on success, else -1 with errno set (ENOMEM: `value` too small; ENOENT: no such name).
using sysctl_call = int (*)(const char* name, void* value, std::size_t* size);

/// An integer value, which the kernel gives in 4 or 8 bytes in the machine's byte order. False
/// for any other length and when the call fails.
bool sysctl_number(sysctl_call call, const char* name, std::uint64_t* out);

/// A count: an integer value from 1 to 2^32 - 1 (a kernel answering 0 has not answered).
bool sysctl_count(sysctl_call call, const char* name, std::uint32_t* out);

/// A text value, without the zero byte that ends it (its length is asked first; a value that
/// grows meanwhile is asked again). False when the call fails or the text is empty.
bool sysctl_text(sysctl_call call, const char* name, std::string* out);

/// `sysctl_text` cut to fit `size` bytes with its terminating zero byte.
bool sysctl_text(sysctl_call call, const char* name, char* out, std::size_t size);

/// uname: 0 and `names` filled in, or -1.
using uname_call = int (*)(struct utsname* names);

/// The machine architecture name: uname's machine, else the text of "hw.machine" through `call`.
/// False when neither gives a text. POSIX systems only.
bool machine_arch_from(uname_call call_uname, sysctl_call call, std::string* out);

/// The counts in a GetLogicalProcessorInformationEx(RelationProcessorCore) answer: `size` bytes
/// of variable-length records, each starting with its relationship (4 bytes) and its size
/// (4 bytes). A processor-core record counts one physical core and, for each of its groups'
/// masks, one logical processor per bit set. False when no core is found or a record is cut off
/// or says it has no size.
bool count_processor_cores(const unsigned char* records, std::size_t size, std::uint32_t* physical,
                           std::uint32_t* logical);

}  // namespace detail

}  // namespace platform
}  // namespace core
}  // namespace tarn
