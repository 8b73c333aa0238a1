// The storage of an open dBase table (dbase/dbf_table.h) as the dataset
// layer sees it (table_storage.h).
//
// Records cross in the engine's record format: each .DBF field becomes the
// engine field that holds its values exactly (C → Alpha, N/F → BCD with the
// field's decimals, D → Date, L → Logical, I → Long, + → AutoInc, O/B(VFP) →
// Number, @/T → Timestamp, Y → BCD with 4 decimals, V → Alpha, Q → Bytes,
// M → Memo, other memo types → Blob); a memo field carries its block number
// in the BLOB reference's offset (length 1 when set), which ReadBlob reads.
// Values are converted through Value both ways, so no bytes are guessed.
//
// Positions: the records not marked deleted, in physical order (all records
// while ShowDeleted is on), in pages of kPageRecords. The physical record
// number (1-based) is what a dBase user counts: PhysicalNumber.
//
// A dBase table has no primary key; its indexes (.MDX tags, .NDX files) are
// kept up to date by the table itself on every write.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/dataset/table_storage.h"
#include "engine/dbase/dbf_table.h"

namespace kwt {

// Whether `path` names a dBase table (extension .DBF in any letter case).
bool IsDbaseTablePath(const std::string& path);

class DbaseStorage final : public TableStorage {
 public:
  static constexpr uint32_t kPageRecords = 1024;

  DbaseStorage(const std::string& path, OpenMode mode);
  ~DbaseStorage() override;

  const std::string& Path() const override { return table_->Path(); }
  const std::vector<FieldDesc>& Fields() const override { return fields_; }
  size_t RecordSize() const override { return recordSize_; }
  int KeyFieldCount() const override { return 0; }
  bool HasAutoInc() const override { return hasAutoInc_; }
  int32_t AutoIncCounter() const override;
  std::vector<bool> RequiredFields() const override { return std::vector<bool>(fields_.size(), false); }
  int CodepageNumber() const override { return table_->CodepageNumber(); }
  const Codepage& Cp() const override { return table_->Cp(); }
  LanguageDriver Driver() const override;
  bool ReadOnly() const override;
  const std::vector<std::string>& SecondaryIndexFiles() const override { return noFiles_; }

  uint32_t RecordCount() const override { return uint32_t(visible_.size()); }
  bool ChainKnown() const override { return true; }
  void ReadChainPast(uint32_t) override {}
  void ReadWholeChain() const override {}
  uint64_t ReloadCount() const override { return reloads_; }
  uint64_t Layout() const override { return layout_; }
  int BlockCount() const override { return int((visible_.size() + kPageRecords - 1) / kPageRecords); }
  int BlockRecords(int block) const override;
  RecordPos Locate(uint32_t pos) override { return {int(pos / kPageRecords), int(pos % kPageRecords)}; }
  uint32_t PositionOf(RecordPos p) override { return uint32_t(p.block) * kPageRecords + uint32_t(p.rec); }
  bool StepForward(RecordPos& p) const override;
  const uint8_t* Record(RecordPos p) override;
  std::string ReadBlob(int field, const uint8_t* rec) override;
  std::optional<RecordPos> FindKey(const uint8_t*) override { return std::nullopt; }

  void CheckWritable() override;
  void StoreBlob(int field, std::string_view stored, uint8_t* rec) override;
  RecordPos InsertNumbered(uint8_t* rec, int32_t floor) override;
  RecordPos Update(RecordPos at, const uint8_t* rec) override;
  void Remove(RecordPos at) override;
  void RemoveAll() override;
  void KeepAutoIncValuesFrom(int field) override { keptAutoIncFrom_ = field; }
  void Flush() override;
  void Close() override { table_->Close(); }

  std::optional<uint32_t> PhysicalNumber(uint32_t pos) const override { return visible_.at(pos); }
  bool Deleted(uint32_t pos) override;
  void ShowDeleted(bool on) override;

  Table* Paradox() override { return nullptr; }
  dbase::DbfTable& Dbf() { return *table_; }

 private:
  void ListRecords();
  // After a failed write the table has rolled its batch back and read its
  // files anew: the positions are listed anew and readers told (ReloadCount).
  void Resync() noexcept;
  template <class Fn>
  auto Writing(Fn&& fn) -> decltype(fn());
  // The .DBF record `d` in the engine's format, into `out`.
  void ToEngine(const uint8_t* d, uint8_t* out) const;
  // The engine record `rec` into the .DBF record `d` (its other bytes kept).
  void FromEngine(const uint8_t* rec, Bytes& d, bool numberAutoInc) const;
  uint32_t At(RecordPos p) const;
  void StoreBlobNow(int field, std::string_view stored, uint8_t* rec);
  RecordPos InsertNow(uint8_t* rec, int32_t floor);
  RecordPos UpdateNow(RecordPos at, const uint8_t* rec);
  void RemoveNow(RecordPos at);
  void RemoveAllNow();

  std::unique_ptr<dbase::DbfTable> table_;
  std::vector<FieldDesc> fields_;
  std::vector<int> dbfIndex_;  // the .DBF field of each engine field
  size_t recordSize_ = 0;
  bool hasAutoInc_ = false;
  bool showDeleted_ = false;
  int keptAutoIncFrom_ = INT32_MAX;
  std::vector<uint32_t> visible_;  // physical record numbers in table order
  uint64_t layout_ = 0;
  uint64_t reloads_ = 0;
  Bytes converted_;
  uint32_t convertedPos_ = UINT32_MAX;
  uint64_t convertedLayout_ = 0;
  std::vector<std::string> noFiles_;
};

}  // namespace kwt
