// What the files that define Table's members share (table.cpp,
// table_chain.cpp, table_cache.cpp, table_records.cpp, table_blobs.cpp,
// table_batch.cpp, table_sync.cpp): not for the table's callers.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/paradox/table.h"

namespace kwt {
namespace table_detail {

// "Datei: <path>": how the table's messages name its file.
inline std::string Detail(const std::string& path) { return "Datei: " + path; }

// The monotonic clock at the resolution of the system tick: read on every
// write, so it must be cheap, and a few milliseconds are precise enough.
inline int64_t CoarseNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace table_detail

template <class Fn>
auto Table::Guarded(Fn&& fn) -> decltype(fn()) {
  // Syncs within the operation keep the write lock; at its end, with no
  // batch running (or after a failure that changed nothing), the lock
  // passes on.
  ++inOperation_;
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      --inOperation_;
      if (!dirty_ && !journal_) ReleaseWriteLock();
    } else {
      auto result = fn();
      --inOperation_;
      if (!dirty_ && !journal_) ReleaseWriteLock();
      return result;
    }
  } catch (...) {
    --inOperation_;
    if (!dirty_ && !journal_) ReleaseWriteLock();
    throw;
  }
}

}  // namespace kwt
