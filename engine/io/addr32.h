// Memory reachable through a 32-bit address.
//
// The table restructure descriptor keeps its exact 32-bit layout on a 64-bit
// build: its array fields hold 32-bit addresses. Every block whose address
// goes into such a field is allocated here, below 4 GiB (mmap MAP_32BIT on
// x86-64), so that the address survives the round trip through 32 bits.
// This is the one place that decides how that works.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwt {

// Zeroed memory of `size` bytes at an address below 4 GiB; raises
// EDBEngineError(kOsError) when none can be had. `size` 0 gives nullptr.
void* Alloc32(size_t size);
void Free32(void* p);
// The 32-bit form of an address from Alloc32 (0 for nullptr); raises
// kInvalidParam for an address that does not fit.
uint32_t ToAddr32(const void* p);
void* FromAddr32(uint32_t a);

}  // namespace kwt
