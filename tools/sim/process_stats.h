// What /proc tells about a running process, for the simulator's measurements: resident memory,
// CPU time and open file descriptors. Stateless; safe from any thread.
#pragma once

#include <sys/types.h>

namespace tarn::sim {

/// Resident memory in KiB (VmRSS); -1 when the process is gone or /proc cannot be read.
long rss_kib(pid_t pid);

/// User plus system CPU time in ms, in the kernel's clock ticks (10 ms on most machines); -1 when
/// the process is gone.
double cpu_ms(pid_t pid);

/// Open file descriptors: the entries of /proc/PID/fd; -1 when they cannot be listed.
long open_fds(pid_t pid);

}  // namespace tarn::sim
