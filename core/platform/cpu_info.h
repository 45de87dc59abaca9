// System queries behind the CPU and memory information: core counts from sysconf and the
// /sys/devices/system/cpu topology, the processor identification instruction, the processor's
// model text, the machine name and the installed memory. The calls are thread-safe; the table of
// calls may be swapped for a fake while nothing else queries (tests only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {
namespace core {
namespace platform {

/// Each query returns false when the system does not answer; outputs are then left alone.
struct cpu_queries {
  /// Physical cores: distinct (package, core) pairs of the online processors' topology.
  bool (*physical_cores)(std::uint32_t* count);
  /// Logical processors online.
  bool (*logical_cpus)(std::uint32_t* count);
  /// Executes the processor identification instruction for `leaf` (sub-leaf 0) and stores EAX,
  /// EBX, ECX and EDX in `regs`. Always answers (zeros where the leaf does not exist, and on
  /// every processor but x86_64).
  void (*cpuid)(std::uint32_t leaf, std::uint32_t regs[4]);
  /// Vendor family and subfamily numbers of the processor, where the system gives them.
  bool (*cpu_family)(std::uint32_t* family, std::uint32_t* subfamily);
  /// The model text the kernel reports ("model name" of /proc/cpuinfo), zero-terminated and cut
  /// to fit `size` bytes.
  bool (*brand_string)(char* out, std::size_t size);
  /// The machine hardware name (uname's machine, e.g. "x86_64"), cut to fit `size` bytes.
  bool (*machine)(char* out, std::size_t size);
  /// The machine architecture name, whole.
  bool (*machine_arch)(std::string* out);
  /// Installed memory in bytes.
  bool (*memory_size)(std::uint64_t* bytes);
};

/// The queries in use: the Linux ones unless a fake was installed.
const cpu_queries& cpu();

/// Installs `queries` for every later `cpu()`; null restores the Linux queries. `queries` must
/// outlive its use. Meant for tests that need another machine.
void set_cpu_queries(const cpu_queries* queries);

}  // namespace platform
}  // namespace core
}  // namespace tarn
