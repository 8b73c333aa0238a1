// The record that tells a reorganisation's own twin from a user's table of
// the same name.
//
// The full reorganisation builds its twin "New_<name>" beside the table. A
// run that fails or is killed leaves that twin behind, and the next run
// replaces it; a table of that name that the user made is another matter
// and is replaced only when the user says so. The record:
//
//  - "<table file name>.kwt-reorg" beside the table (the table's real path);
//  - written, and on disk, before the twin is created: a first line, then
//    the twin's file name; once the twin exists, a line with the device and
//    inode of the twin's .DB is appended, so that a table the user puts
//    there later under the same name is not taken for ours (a line cut
//    short by a kill counts as not written);
//  - removed by the swap that puts the twin in place (it is one of the
//    swap's removals, family_swap.h, so a swap that the next command
//    finishes removes it too), or at once when the run stops before its
//    twin came to be.
//
// A table under the twin's name is a leftover of ours exactly when the
// record names it (and, where the record holds one, with its identity).
#pragma once

#include <string>

namespace kwt {

// "<dbPath>.kwt-reorg".
constexpr char kTwinRecordSuffix[] = ".kwt-reorg";
std::string TwinRecordPath(const std::string& dbPath);

// Whether the table at `twinPath` (which exists) is the twin that an
// interrupted reorganisation of the table at `dbPath` left. A record that
// is missing or cannot be read says no.
bool IsLeftoverTwin(const std::string& dbPath, const std::string& twinPath);

// Writes the record naming the twin at `twinPath` (not created yet) and
// makes it durable. Raises EDBEngineError (a full disk, a folder that may
// not be written) like any other write.
void RecordTwin(const std::string& dbPath, const std::string& twinPath);

// Adds the identity of the twin's .DB, which exists now, to the record.
void RecordTwinIdentity(const std::string& dbPath, const std::string& twinPath);

// Removes the record (a run that stopped before its twin came to be).
// Never raises.
void ForgetTwin(const std::string& dbPath);

}  // namespace kwt
