// Other programs' use of a dBase table. dBase, the BDE, FoxPro and Clipper
// share tables through byte-range locks on the .DBF (and on the memo and
// index files), far beyond the files' ends where no data lie: dBase IV/5/7
// and the BDE at 0xEFFFFFFE - record number (the header at 0xEFFFFFFE, the
// file at 0xEFFFFFFF), FoxPro at 0x40000000 + the record's offset, Visual
// FoxPro at 0x7FFFFFFE - record number, Clipper at 1 000 000 000 + record
// number, Harbour's large schemes above 4 000 000 000. A file server shows
// its Windows clients' locks to us as such locks. Any lock of another open
// in [kForeignFrom, kForeignTo) means that a program works with the table.
// (Our own locks lie above kForeignTo: file_io.h lockrange.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kwt::dbase {

constexpr uint64_t kForeignFrom = 1'000'000'000;
constexpr uint64_t kForeignTo = 0x7FFF'FFFF'0000'0000ull;

// Raises kLocked ("Tabelle ist gesperrt", naming the file) when another
// open of any of `files` (existing ones) holds a lock in the range above.
void CheckNoDbaseLocks(const std::vector<std::string>& files);

}  // namespace kwt::dbase
