// Making written data durable: a file's bytes, or a folder's entries, reach the storage device
// itself, not only the system's or the drive's cache. Linux: fsync. macOS: fsync there only hands
// the data to the drive, whose own cache a power cut may still lose; fcntl(F_FULLFSYNC) asks the
// drive to write its cache out as well, and fsync is the fallback where the file system refuses
// that (network and FAT volumes, for example). Windows: FlushFileBuffers on the descriptor's
// handle. Also the one way the core library opens a file for reading by its UTF-8 path. Safe to
// call from any thread.
#pragma once

namespace tarn {
namespace core {
namespace platform {

/// Makes the data and metadata of the open file or folder `fd` durable as described above.
/// 0 on success, else -1 with errno set, like fsync (EINVAL: the file system cannot sync this
/// kind of file, such as a folder on some systems; on Windows also a descriptor opened without
/// write access; EBADF: no such descriptor; EIO: the device failed).
int durable_sync(int fd);

/// Opens the file at the UTF-8 `path` read-only, not inherited by programs started later
/// (O_CLOEXEC; on Windows a private handle in binary mode, the path converted to UTF-16, shared
/// for writing and deleting so that a save may replace the file meanwhile). A folder opens too
/// (reading it fails). The descriptor, or -1 with errno set.
int open_for_reading(const char* path);

namespace detail {

/// A call that syncs `fd`: 0, or -1 with errno set.
using sync_call = int (*)(int fd);

/// The macOS road with its two calls given: `full_sync` (fcntl F_FULLFSYNC) first, again when it
/// is interrupted (EINTR); when it fails because the file system does not offer it (ENOTSUP,
/// EOPNOTSUPP, EINVAL, ENOTTY), `plain_sync` (fsync) and its result. Any other failure of
/// `full_sync` (EIO, say) is the result: the data may not have reached the device.
int full_sync_or_fallback(sync_call full_sync, sync_call plain_sync, int fd);

}  // namespace detail

}  // namespace platform
}  // namespace core
}  // namespace tarn
