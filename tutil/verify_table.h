// The verification table that TUVerifyTable writes: a Paradox table (level
// 7, code page 1252) that a user can open in the tool, one record per
// finding, in the order found.
//
//   Datei      A80   the file of the family the finding is about (name only)
//   Block      I     the block of that file, blank when none
//   Datensatz  I     the record (1-based position in the chain, or in the
//                    block for blocks outside the chain), blank when none
//   Art        A40   the kind of finding, a fixed German key word
//                    (e.g. "Blockkette", "Datensatz", "BLOB", "Primärindex")
//   Schwere    S     0: a note that changes no verdict (bytes that writers
//                    leave and readers accept); 1: a rebuild of the indexes
//                    mends it; 2: the table itself is damaged
//   Text       M120  the finding in German
#pragma once

namespace kwt::tutil {

namespace verifytable {
constexpr char kSchema[] = "Datei:A80, Block:I, Datensatz:I, Art:A40, Schwere:S, Text:M120";
constexpr int kFile = 0;
constexpr int kBlock = 1;
constexpr int kRecord = 2;
constexpr int kKind = 3;
constexpr int kSeverity = 4;
constexpr int kText = 5;
constexpr int kNote = 0;
constexpr int kIndexOnly = 1;
constexpr int kDamaged = 2;
}  // namespace verifytable

}  // namespace kwt::tutil
