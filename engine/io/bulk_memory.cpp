#include "engine/io/bulk_memory.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace kwt {

namespace {
// Huge pages are 2 MiB on the machines we run on; a mapping gets them only
// for whole, aligned 2 MiB ranges.
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace

BulkMemory::BulkMemory(size_t bytes) {
  if (bytes == 0) return;
  // Below one huge page the slack of aligning would cost more than it saves.
  const bool huge = bytes >= kHugePage;
  const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  mapBytes_ = huge ? rounded + kHugePage : bytes;
  map_ = ::mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    mapBytes_ = 0;
    throw std::bad_alloc();
  }
  auto at = reinterpret_cast<uintptr_t>(map_);
  if (huge) {
    at = (at + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    // Only a hint: without huge pages the memory works all the same.
    (void)::madvise(reinterpret_cast<void*>(at), rounded, MADV_HUGEPAGE);
  }
  data_ = reinterpret_cast<uint8_t*>(at);
  size_ = bytes;
}

BulkMemory::~BulkMemory() { Release(); }

BulkMemory::BulkMemory(BulkMemory&& o) noexcept
    : map_(std::exchange(o.map_, nullptr)),
      mapBytes_(std::exchange(o.mapBytes_, 0)),
      data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)) {}

BulkMemory& BulkMemory::operator=(BulkMemory&& o) noexcept {
  if (this != &o) {
    Release();
    map_ = std::exchange(o.map_, nullptr);
    mapBytes_ = std::exchange(o.mapBytes_, 0);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

void BulkMemory::Release() {
  if (map_) ::munmap(map_, mapBytes_);
  map_ = nullptr;
  mapBytes_ = 0;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kwt
