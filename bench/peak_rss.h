// The process's peak resident memory, as the benchmarks report it
// (counter peak_rss_MiB).
#pragma once

#include <sys/resource.h>

#include <cstdio>

namespace kwt::bench {

// Resets the kernel's peak-RSS mark of this process (Linux >= 4.0), so that
// each benchmark reports its own peak instead of the largest so far.
inline void ResetPeakRss() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

inline double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

}  // namespace kwt::bench
