// What a writer that was killed leaves beside a table, and putting it right
// before anything else reads or writes the table:
//  - an interrupted replacement of the table's family (family_swap.h): it
//    is finished;
//  - a batch of in-place changes that did not end (rollback_journal.h): it
//    is rolled back;
//  - temporary files and copies kept for a journal: they go.
#pragma once

#include <string>

namespace kwt {

// Whether a killed writer left a replacement to finish or a batch to roll
// back for the table at `dbPath` (one whose writer still works does not
// count).
bool HasUnfinishedWrite(const std::string& dbPath);

// Finishes or rolls back what a killed writer left for the table at
// `dbPath` and removes the writer's leftover files. Returns whether there
// was a replacement or a batch. Does nothing when there is nothing to do;
// otherwise raises, before it changes anything, when the table may not be
// written (a Paradox program uses the folder, PARADOX.DRO, a protected file
// or folder: write_gate.h), kLocked when another program holds the table's
// write lock, and the file errors when a file cannot be put back.
bool RecoverTable(const std::string& dbPath);

}  // namespace kwt
