/*
 * Hands out anonymous mappings that lie below 4 GiB and keeps their sizes in a map guarded by
 * g_mutex, because munmap needs the length while Free32 is given only the pointer.
 */
#include "engine/io/addr32.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <sys/mman.h>

#include "engine/errors.h"

namespace kwt {

namespace {
std::mutex g_mutex;
std::unordered_map<void*, size_t>& Sizes() {
  static std::unordered_map<void*, size_t> m;
  return m;
}
}  // namespace

void* Alloc32(size_t size) {
  if (size == 0) return nullptr;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
  flags |= MAP_32BIT;
#endif
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) RaiseEngine(dbierr::kOsError, OsReason(errno));
  // The end must fit as well as the start: 0x1000 bytes at 0xFFFFF000 would end at 0x100000000 and
  // are refused.
  if (reinterpret_cast<uintptr_t>(p) + size > 0xFFFFFFFFull) {
    ::munmap(p, size);
    RaiseEngine(dbierr::kOsError, "kein Speicher mit 32-Bit-Adresse verfügbar");
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  Sizes()[p] = size;
  return p;
}

void Free32(void* p) {
  if (!p) return;
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Sizes().find(p);
    if (it == Sizes().end()) return;
    size = it->second;
    // The entry goes before the unmapping: once unmapped, the address may be handed to another
    // thread, whose new entry must not be the one erased.
    Sizes().erase(it);
  }
  ::munmap(p, size);
}

uint32_t ToAddr32(const void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (a > 0xFFFFFFFFull) RaiseEngine(dbierr::kInvalidParam, "Adresse passt nicht in 32 Bit");
  return uint32_t(a);
}

void* FromAddr32(uint32_t a) { return reinterpret_cast<void*>(uintptr_t(a)); }

}  // namespace kwt
