// What the dataset layer (TTable, the filter) needs of the storage of an
// open table, whatever its file format: the structure, records by position,
// a walk in table order, changes that land in batches, the indexes it
// offers. TTable holds its table through this interface only; the direct
// engine calls and the Paradox maintenance reach the Paradox table behind
// it through Paradox().
//
// Records are handed over in the engine's record format (field_codec.h): a
// record of RecordSize() bytes, each field at its FieldDesc offset in the
// sortable encoding of its type, text in the table's code page. A format
// that stores its records otherwise converts them on the way in and out.
//
// Positions (RecordPos) are pages and slots: record `rec` of page `block`
// in table order. They stay valid as long as Layout() is unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/field_codec.h"
#include "engine/paradox/table.h"
#include "engine/text/codepage.h"
#include "engine/text/sort_order.h"

namespace kwt {

class TableStorage {
 public:
  virtual ~TableStorage() = default;

  // ---- structure
  virtual const std::string& Path() const = 0;
  virtual const std::vector<FieldDesc>& Fields() const = 0;
  virtual size_t RecordSize() const = 0;
  // The leading fields that form the primary key (0: none).
  virtual int KeyFieldCount() const = 0;
  virtual bool HasAutoInc() const = 0;
  // The last auto-increment number handed out.
  virtual int32_t AutoIncCounter() const = 0;
  // Which fields must not be blank (the table's validity checks).
  virtual std::vector<bool> RequiredFields() const = 0;
  virtual int CodepageNumber() const = 0;
  virtual const Codepage& Cp() const = 0;  // raises kNotSupported for a code page the system lacks
  virtual LanguageDriver Driver() const = 0;
  virtual bool ReadOnly() const = 0;
  // Index files beside the table that writes keep up to date (names).
  virtual const std::vector<std::string>& SecondaryIndexFiles() const = 0;

  // ---- reading
  // The number of records; exact once ChainKnown().
  virtual uint32_t RecordCount() const = 0;
  virtual bool ChainKnown() const = 0;
  // Reads on until the record at table position `pos` is known, or to the end.
  virtual void ReadChainPast(uint32_t pos) = 0;
  virtual void ReadWholeChain() const = 0;
  // Changes when the table was read anew because another process wrote.
  virtual uint64_t ReloadCount() const = 0;
  // Changes whenever records are added, removed or moved.
  virtual uint64_t Layout() const = 0;
  virtual int BlockCount() const = 0;
  virtual int BlockRecords(int block) const = 0;
  virtual RecordPos Locate(uint32_t pos) = 0;
  virtual uint32_t PositionOf(RecordPos p) = 0;
  // The position after `p`; false after the last record.
  virtual bool StepForward(RecordPos& p) const = 0;
  // The bytes of a record; valid until the next call on this storage.
  virtual const uint8_t* Record(RecordPos p) = 0;
  // The stored bytes of BLOB (memo) field `field` of `rec`.
  virtual std::string ReadBlob(int field, const uint8_t* rec) = 0;
  // A record with the key of `rec` in a keyed table.
  virtual std::optional<RecordPos> FindKey(const uint8_t* rec) = 0;

  // ---- writing (a batch begins with the first change; Flush ends it)
  virtual void CheckWritable() = 0;
  virtual void StoreBlob(int field, std::string_view stored, uint8_t* rec) = 0;
  // Adds `rec`, numbering its auto-increment fields (at least floor + 1).
  virtual RecordPos InsertNumbered(uint8_t* rec, int32_t floor) = 0;
  virtual RecordPos Update(RecordPos at, const uint8_t* rec) = 0;
  virtual void Remove(RecordPos at) = 0;
  virtual void RemoveAll() = 0;
  virtual void KeepAutoIncValuesFrom(int field) = 0;
  virtual void Flush() = 0;
  virtual void Close() = 0;

  // The record number a user of the format counts for the record at table
  // position `pos`: none where it is the position in the cursor (Paradox),
  // the physical number where records keep their place (dBase).
  virtual std::optional<uint32_t> PhysicalNumber(uint32_t) const { return std::nullopt; }
  // Whether the record at table position `pos` is marked deleted (formats
  // that keep deleted records until a pack; they are hidden unless shown).
  virtual bool Deleted(uint32_t) { return false; }
  virtual void ShowDeleted(bool) {}

  // The Paradox table behind this storage (null for another format).
  virtual Table* Paradox() = 0;
};

}  // namespace kwt
