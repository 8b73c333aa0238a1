// The storage of an open Paradox table (paradox/table.h) as the dataset
// layer sees it (table_storage.h): the table itself, each call passed on.
#pragma once

#include <string>
#include <vector>

#include "engine/dataset/table_storage.h"
#include "engine/paradox/table.h"

namespace kwt {

// Joins the Paradox table and the dataset layer's storage interface in one object: it is the table
// by inheritance, so there is no second object to own and both faces see the same state. Each
// forwarding call names Table explicitly, because the override carries the same name and an
// unqualified call would call itself without end. The record size and the auto-increment counter
// are taken from the table header instead, and code that needs more than the interface gets the
// table itself through Paradox().
class ParadoxStorage final : public Table, public TableStorage {
 public:
  using Table::Table;

  const std::string& Path() const override { return Table::Path(); }
  const std::vector<FieldDesc>& Fields() const override { return Table::Fields(); }
  // Read from the header at the call and widened to size_t, the type the interface uses for byte
  // counts; records handed to InsertNumbered and Update have to be this long.
  size_t RecordSize() const override { return size_t(Header().recordSize); }
  int KeyFieldCount() const override { return Table::KeyFieldCount(); }
  bool HasAutoInc() const override { return Table::HasAutoInc(); }
  int32_t AutoIncCounter() const override { return Header().autoInc; }
  std::vector<bool> RequiredFields() const override;
  int CodepageNumber() const override { return Table::CodepageNumber(); }
  const Codepage& Cp() const override { return Table::Cp(); }
  LanguageDriver Driver() const override { return Table::Driver(); }
  bool ReadOnly() const override { return Table::ReadOnly(); }
  const std::vector<std::string>& SecondaryIndexFiles() const override { return Table::SecondaryIndexFiles(); }

  uint32_t RecordCount() const override { return Table::RecordCount(); }
  bool ChainKnown() const override { return Table::ChainKnown(); }
  void ReadChainPast(uint32_t pos) override { Table::ReadChainPast(pos); }
  void ReadWholeChain() const override { Table::ReadWholeChain(); }
  uint64_t ReloadCount() const override { return Table::ReloadCount(); }
  uint64_t Layout() const override { return Table::Layout(); }
  int BlockCount() const override { return Table::BlockCount(); }
  int BlockRecords(int block) const override { return Table::BlockRecords(block); }
  RecordPos Locate(uint32_t pos) override { return Table::Locate(pos); }
  uint32_t PositionOf(RecordPos p) override { return Table::PositionOf(p); }
  bool StepForward(RecordPos& p) const override { return Table::StepForward(p); }
  const uint8_t* Record(RecordPos p) override { return Table::Record(p); }
  std::string ReadBlob(int field, const uint8_t* rec) override { return Table::ReadBlob(field, rec); }
  std::optional<RecordPos> FindKey(const uint8_t* rec) override { return Table::FindKey(rec); }

  void CheckWritable() override { Table::CheckWritable(); }
  void StoreBlob(int field, std::string_view stored, uint8_t* rec) override { Table::StoreBlob(field, stored, rec); }
  RecordPos InsertNumbered(uint8_t* rec, int32_t floor) override { return Table::InsertNumbered(rec, floor); }
  RecordPos Update(RecordPos at, const uint8_t* rec) override { return Table::Update(at, rec); }
  void Remove(RecordPos at) override { Table::Remove(at); }
  void RemoveAll() override { Table::RemoveAll(); }
  void KeepAutoIncValuesFrom(int field) override { Table::KeepAutoIncValuesFrom(field); }
  void Flush() override { Table::Flush(); }
  void Close() override { Table::Close(); }

  // An implicit upcast to the same object: the pointer is never null here, is not the caller's to
  // delete and is good only as long as this storage lives.
  Table* Paradox() override { return this; }
};

}  // namespace kwt
