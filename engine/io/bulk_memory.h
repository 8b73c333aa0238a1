// Memory for large working sets (a table's records gathered by a repair,
// the entries of an index being built): zeroed pages straight from the
// system, asked to come as huge pages where the system offers them. Each
// first touch of a fresh 4 KiB page costs a page fault, and in a virtual
// machine a dear one; a 2 MiB page takes the fault once for 512 of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwt {

class BulkMemory {
 public:
  BulkMemory() = default;
  // `bytes` zeroed bytes. Raises std::bad_alloc when the system has none.
  explicit BulkMemory(size_t bytes);
  ~BulkMemory();
  BulkMemory(BulkMemory&& o) noexcept;
  BulkMemory& operator=(BulkMemory&& o) noexcept;
  BulkMemory(const BulkMemory&) = delete;
  BulkMemory& operator=(const BulkMemory&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();
  void* map_ = nullptr;  // the whole mapping
  size_t mapBytes_ = 0;
  uint8_t* data_ = nullptr;  // its first huge-page boundary
  size_t size_ = 0;
};

}  // namespace kwt
