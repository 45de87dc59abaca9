// A ring buffer whose pages are mapped twice, back to back: any run of up to size() bytes that
// starts inside the first copy is one contiguous block, so copies never split at the wrap.
// Setting up and tearing down (init, alloc, release) is for one owner; once mapped, one producer
// thread may write() while one consumer thread read()s, without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarn {
namespace core {

class circular_buffer {
 public:
  circular_buffer() = default;
  circular_buffer(const circular_buffer&) = delete;
  circular_buffer& operator=(const circular_buffer&) = delete;
  /// Does not release the mapping: owners call release() first (the memory stays mapped).
  ~circular_buffer() = default;

  /// alloc(size, 5); on success also sets both positions and the fill counter to 0.
  /// Not guarded against a buffer that is already mapped: call release() first.
  bool init(std::uint64_t size);

  /// Maps size() = `size` rounded up to whole pages, twice in a row, trying again up to
  /// `retries` more times when another thread takes the address range in between.
  /// Returns false on final failure, reported once: an error log line "Buffer allocation {}",
  /// "Buffer deallocation {}" or "Remap buffer memory {}" with the errno value, or the line
  /// "Couldn't map buffer memory to end of buffer" on standard output. Sizes whose rounded value
  /// reaches 4 GiB are refused the same way (one error log line, nothing mapped).
  /// On failure the object is left as it was.
  ///   init(1) -> size() == page   init(page) -> page   init(page + 1) -> 2 * page
  bool alloc(std::uint64_t size, int retries);

  /// Gives back the whole double mapping and zeroes buffer(), both positions and size(). The fill
  /// counter is left alone. Harmless on an empty buffer.
  void release();

  /// Start of the first copy; null when nothing is mapped. Byte k and byte k + size() are the
  /// same memory for every k below size().
  std::uint8_t* buffer() const { return m_buffer; }
  /// Size of one copy in bytes; 0 when nothing is mapped.
  std::uint64_t size() const { return m_size; }

  /// Producer side: copies min(len, free_space()) bytes from `data` in one contiguous copy and
  /// returns that count (0 when nothing is mapped or the buffer is full).
  std::uint64_t write(const void* data, std::uint64_t len);
  /// Consumer side: copies min(len, used()) bytes, oldest first, into `out` in one contiguous
  /// copy and returns that count (0 when nothing is mapped or the buffer is empty).
  std::uint64_t read(void* out, std::uint64_t len);
  /// Bytes written and not yet read. Exact on the producer and consumer threads for their own
  /// purposes: the producer may see fewer free bytes, the consumer fewer used bytes, never more.
  std::uint64_t used() const { return m_used.load(std::memory_order_acquire); }
  std::uint64_t free_space() const { return m_size - used(); }
  /// Offsets in the first copy where the next read() and write() start.
  std::uint64_t read_position() const { return m_read_pos; }
  std::uint64_t write_position() const { return m_write_pos; }

 private:
  std::uint8_t* m_buffer = nullptr;
  std::uint64_t m_read_pos = 0;   // consumer's offset, below m_size
  std::uint64_t m_write_pos = 0;  // producer's offset, below m_size
  std::uint64_t m_size = 0;
  std::atomic<std::uint32_t> m_used{0};  // bytes in flight; sizes stay below 4 GiB
};

}  // namespace core
}  // namespace tarn
