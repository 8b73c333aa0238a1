/*
 * Builds the engine settings once, from defaults overridden by environment variables; a value that
 * is missing, malformed or not accepted leaves its default in place.
 */
#include "engine/paradox/settings.h"

#include <cstdlib>

#include "engine/text/sort_order.h"

namespace kwt {

namespace {
int EnvInt(const char* name, int fallback, bool (*ok)(int)) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // The number must span the whole text: "4096k" stops at the k and gives the fallback.
  if (*end != '\0' || !ok(int(n))) return fallback;
  return int(n);
}
}  // namespace

EngineSettings& Settings() {
  // Initialised on the first call only; callers share this one mutable object.
  static EngineSettings s = [] {
    EngineSettings e;
    e.level = EnvInt("KWT_LEVEL", e.level, [](int l) { return l == 3 || l == 4 || l == 5 || l == 7; });
    e.blockSize = EnvInt("KWT_BLOCK_SIZE", e.blockSize, [](int b) {
      return b == 1024 || b == 2048 || b == 3072 || b == 4096 || b == 8192 || b == 16384 || b == 32768;
    });
    if (const char* ld = std::getenv("KWT_LANGDRIVER"); ld && DriverByName(ld)) e.languageDriver = ld;
    e.level3Codepage = EnvInt("KWT_LEVEL3_CODEPAGE", e.level3Codepage, [](int c) { return c > 0; });
    return e;
  }();
  return s;
}

}  // namespace kwt
