// Engine settings: the defaults for tables created from scratch and for
// reading tables that do not name their code page.
//
//   level           4      lowest table level of new tables (3, 4, 5 or 7); raised
//                          automatically when a field type or index option needs it
//   blockSize       2048   block size of new tables in bytes (1024..32768, a power
//                          of two or 3072); raised when a record does not fit
//   languageDriver  "DBWINUS0"  sort order of new tables: 'ascii' ANSI, code page
//                          1252, plain byte order, which the engine implements exactly
//   level3Codepage  850    code page of level-3 tables whose sort order names none
//
// The environment variables KWT_LEVEL, KWT_BLOCK_SIZE, KWT_LANGDRIVER and
// KWT_LEVEL3_CODEPAGE override the defaults when the engine starts.
#pragma once

#include <string>

namespace kwt {

struct EngineSettings {
  int level = 4;
  int blockSize = 2048;
  std::string languageDriver = "DBWINUS0";
  int level3Codepage = 850;
};

// The process-wide settings (initialised from the environment on first use).
EngineSettings& Settings();

}  // namespace kwt
