// Where the records a rebuild found go: the new table (KeptRecords), the
// key-violation and problem tables (WriteSideTable), each with the BLOBs
// that can still be read.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/paradox/blob_file.h"
#include "engine/paradox/crtbl_elements.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/text/codepage.h"
#include "tutil/blob_map.h"
#include "tutil/salvage.h"

namespace kwt::tutil {

// A new, empty table at `path` with the fields `fields`, keyed by
// `keyFields`, in the level, block size and sort order of the header
// `like`, protected with its key.
void CreateLike(const std::string& path, const std::vector<NewField>& fields, int keyFields, const TableHeader& like,
                int codepage, const std::string& sortName);

// The field of a new table for the stored field `f` (its name converted
// from the code page `cp` when given).
NewField FieldOf(const CrtField& f, const Codepage* cp);

// Whether the table of `h` has BLOB fields.
bool HasBlobFields(const TableHeader& h);

// A BLOB field's content lies in the .MB (not blank, not in its leader).
bool InBlobFile(const FieldDesc& f, const uint8_t* rec);

// Writes the record `bytes` (of the table whose BLOBs `source` holds) into
// `t`: its BLOB contents go into `t`'s own .MB; fields marked in `blank`
// stay empty; `extra` is called to fill the fields behind the original ones.
void InsertCopy(Table& t, std::span<const uint8_t> bytes, const std::vector<FieldDesc>& fields, const std::vector<bool>& blank,
                const BlobFile* source, const std::function<void(uint8_t*)>& extra);

// A record for the key-violation or the problem table.
struct SideRecord {
  const uint8_t* data = nullptr;
  const FoundRecord* found = nullptr;  // where it was found (null: taken from the new table)
  const BlobFile* source = nullptr;    // where its BLOBs lie
};

// The records that go into the new table, written into its .DB with the
// BLOBs they can still read: each record's bytes as stored, a BLOB that
// cannot be read blank, and (when the .MB is written anew) every other
// BLOB appended to the new .MB with its reference changed to match.
class KeptRecords {
 public:
  KeptRecords(const TableHeader& h, const Salvage& found, const BlobFile* source, BlobFile* newBlobs)
      : h_(h), found_(found), source_(source), out_(newBlobs), scratch_(h.recordSize, 0) {
    for (size_t i = 0; i < h.fields.size(); ++i)
      if (IsBlobType(h.fields[i].type)) blobFields_.push_back(i);
  }

  // The bytes of `r` as they go into the new table (valid until the next call).
  const uint8_t* Bytes(const FoundRecord& r);

 private:
  bool AnyInBlobFile(const uint8_t* rec) const {
    for (size_t i : blobFields_)
      if (InBlobFile(h_.fields[i], rec)) return true;
    return false;
  }

  const TableHeader& h_;
  const Salvage& found_;
  const BlobFile* source_;
  BlobFile* out_;
  std::vector<uint8_t> scratch_;
  std::vector<size_t> blobFields_;
};

// The key-violation or the problem table at `path`, in the level, block
// size, sort order and key of the new table at `auxPath`: the fields of `h`
// (none required) and, `withWhere`, where each record was found and why it
// could not be read; each record's BLOBs stored anew, its unreadable fields
// blank.
void WriteSideTable(const std::string& path, const std::string& auxPath, const TableHeader& h, const Salvage& found,
                    const std::vector<SideRecord>& records, bool withWhere);

// Whether the .MB can be copied as it is for the records `kept`: the walk
// found it sound, and no two of them share a BLOB.
bool BlobFileCopyable(BlobMap* map, const TableHeader& h, const std::vector<const FoundRecord*>& kept,
                      const Salvage& found);

}  // namespace kwt::tutil
