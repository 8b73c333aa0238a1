// Verification of a table's whole family: the header, the block chain and
// the free list, every record's values and BLOB references, the .MB's
// structure, the primary index, the secondary indexes and the .VAL.
//
// Nothing is written: every file is opened for reading only, and without
// updating its access time where the system allows it (NoAtimeReads), so
// that size, bytes and every time stamp stay as they were. Where the engine
// cannot open the table (a loop in the chain, a block past the end of the
// file), the blocks are walked straight from the header, so that everything
// else is still checked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kwt::tutil {

struct VerifyFinding {
  std::string file;    // the member of the family (file name only)
  int32_t block = 0;   // block of that file (.MB: its 4 KiB unit), 0 = none
  int64_t record = 0;  // 1-based position in the chain (in the block for blocks outside it), 0 = none
  std::string kind;    // fixed key word: "Tabellenkopf", "Blockkette", "Freiliste", "Datensatz", ...
  int severity = 2;    // verifytable::kNote, kIndexOnly or kDamaged
  std::string text;    // the finding in German
};

struct VerifyResult {
  std::vector<VerifyFinding> findings;
  // 0 sound, 1 only the indexes need rebuilding, 2 the table itself is damaged.
  int ErrorLevel() const;
};

// Rising percentages (0..100) while the work goes on.
using VerifyProgress = std::function<void(int)>;

// Verifies the family of the table at `dbPath`. Raises EDBEngineError for a
// table that cannot be checked at all: kNoSuchTable (missing), kLocked
// (opened exclusively elsewhere), kNotATable (no Paradox table),
// kUnknownFileVersion, kEncrypted (password-protected), kOsAccess. A header
// too damaged to decode is one finding of severity 2.
VerifyResult VerifyTableFamily(const std::string& dbPath, const VerifyProgress& progress = {});

// Writes the findings as the verification table at `path` (fields of
// verify_table.h, level 7, code page 1252), replacing a table of that name.
// A table whose findings come from a password-protected table is protected
// with the same key (`passwordKey`, 0: none): findings may name values.
void WriteVerifyTable(const std::string& path, const std::vector<VerifyFinding>& findings, uint32_t passwordKey = 0);
// The encryption key of the table at `path` as its header tells (0 when it
// is not protected or its header cannot be read).
uint32_t PasswordKeyOf(const std::string& path);

}  // namespace kwt::tutil
