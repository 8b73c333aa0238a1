/*
 * Shows a .DBF table as rows in the engine's record format and carries changes back into it. The
 * constructor chooses an engine field for each shown column and lists the visible physical record
 * numbers. A read turns a page position into one of those numbers and converts the record, keeping
 * the last result. Changes run inside Writing, which lists the records again when anything throws.
 * The layout counter ties these paths together: whatever alters the list or a record's content
 * raises it, and a converted record made under an older count is not reused.
 */
#include "engine/dataset/dbase_storage.h"

#include <algorithm>
#include <cstring>

#include "engine/dbase/dbf_field_codec.h"
#include "engine/dbase/dbf_header.h"
#include "engine/errors.h"
#include "engine/io/path.h"
#include "engine/paradox/field_type.h"

namespace kwt {

namespace {

using dbase::DbfField;
using dbase::DbfHeader;
using dbase::Flavour;

// A memo field in the engine's record: one leader byte (always 0) and the
// BLOB reference, whose offset holds the memo's block number.
constexpr int kMemoWidth = 1 + kBlobTrailer;
constexpr uint8_t kCurrencyDecimals = 4;

// The engine field that holds the values of .DBF field `f` exactly; false
// for a field the dataset does not show (the system field _NullFlags).
bool EngineFieldOf(const DbfHeader& h, const DbfField& f, FieldDesc& out) {
  if (h.flavour == Flavour::VisualFoxPro && (f.vfpFlags & 0x01)) return false;
  out.name = f.name;
  // The memo test comes before the switch because it depends on the flavour: a letter such as 'B'
  // reaches the Number case only where the flavour does not make it a memo.
  if (dbase::IsMemoType(f.type, h.flavour)) {
    out.type = f.type == 'M' ? PxType::Memo : PxType::Blob;
    out.size = kMemoWidth;
    out.width = FieldWidth(out.type, out.size);
    return true;
  }
  switch (f.type) {
    case 'C':
    case 'V':
      out.type = PxType::Alpha;
      // The cap comes before the narrowing to uint8_t, so a longer column gets kMaxAlpha instead
      // of a wrapped size. ToEngine then cuts its values to fit.
      out.size = uint8_t(std::min<int>(f.length, kMaxAlpha));
      break;
    case 'N':
    case 'F':
      out.type = PxType::Bcd;
      // For a BCD field the size is the number of decimals, not a byte count; FieldWidth derives
      // the bytes.
      out.size = f.decimals;
      break;
    case 'Y':
      out.type = PxType::Bcd;
      out.size = kCurrencyDecimals;
      break;
    case 'D':
      out.type = PxType::Date;
      break;
    case 'L':
      out.type = PxType::Logical;
      break;
    case 'I':
      out.type = PxType::Long;
      break;
    case '+':
      out.type = PxType::AutoInc;
      break;
    case 'O':
    case 'B':
      out.type = PxType::Number;
      break;
    case '@':
    case 'T':
      out.type = PxType::Timestamp;
      break;
    default:
      out.type = PxType::Bytes;
      out.size = uint8_t(std::min<int>(f.length, kMaxAlpha));
      break;
  }
  out.width = FieldWidth(out.type, out.size);
  return true;
}

uint32_t MemoBlock(const FieldDesc& f, const uint8_t* rec) {
  const BlobRef ref = DecodeBlobRef(f, rec);
  return ref.length == 0 ? 0 : ref.offsetAndIndex;
}

// Counterpart of MemoBlock. The length serves only as a flag: block 7 is stored as offset 7 with
// length 1, while block 0 gets length 0 and reads back as 0, meaning no memo.
void PutMemoBlock(const FieldDesc& f, uint32_t block, uint8_t* rec) {
  BlobRef ref;
  ref.leader.assign(size_t(f.width - kBlobTrailer), '\0');
  ref.offsetAndIndex = block;
  ref.length = block ? 1 : 0;
  EncodeBlobRef(f, ref, rec);
}

}  // namespace

bool IsDbaseTablePath(const std::string& path) {
  return UpperExtension(path) == "DBF";
}

DbaseStorage::DbaseStorage(const std::string& path, OpenMode mode)
    : table_(std::make_unique<dbase::DbfTable>(path, mode)) {
  const DbfHeader& h = table_->Header();
  int offset = 0;
  for (size_t i = 0; i < h.fields.size(); ++i) {
    FieldDesc f;
    // A skipped column makes the two numberings differ: with columns 0, 1, 2 and column 1 hidden,
    // dbfIndex_ is {0, 2}. Code that calls the table must therefore go through dbfIndex_.
    if (!EngineFieldOf(h, h.fields[i], f)) continue;
    f.offset = offset;
    offset += f.width;
    hasAutoInc_ = hasAutoInc_ || f.type == PxType::AutoInc;
    fields_.push_back(std::move(f));
    dbfIndex_.push_back(int(i));
  }
  recordSize_ = size_t(offset);
  ListRecords();
}

DbaseStorage::~DbaseStorage() = default;

// Rebuilds the map from position to physical number, which starts at 1. With four records and the
// second one deleted, visible_ becomes {1, 3, 4}.
void DbaseStorage::ListRecords() {
  visible_.clear();
  const uint32_t n = table_->RecordCount();
  visible_.reserve(n);
  for (uint32_t r = 1; r <= n; ++r)
    if (showDeleted_ || !dbase::DbfTable::Deleted(table_->Record(r))) visible_.push_back(r);
  ++layout_;
}

// Runs inside a catch handler, so it must not throw and replace the error being reported. The
// reload count rises first, so readers notice even if listing fails; the emptied list then makes
// At raise.
void DbaseStorage::Resync() noexcept {
  ++reloads_;
  try {
    ListRecords();
  } catch (...) {
    visible_.clear();  // unreadable now: the next read raises
    ++layout_;
  }
}

// Runs a change and passes its error on after Resync. The writability check also lies inside fn,
// so a refused write counts as a reload too.
template <class Fn>
auto DbaseStorage::Writing(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    Resync();
    throw;
  }
}

void DbaseStorage::Flush() {
  Writing([&] { table_->Flush(); });
}

// The header keeps the next number while callers expect the last one given, hence the minus 1: a
// next number of 8 yields 7. Several such fields yield the largest, none yields 0.
int32_t DbaseStorage::AutoIncCounter() const {
  int32_t last = 0;
  for (const DbfField& f : table_->Header().fields)
    if (f.type == '+') last = std::max(last, int32_t(f.autoIncNext) - 1);
  return last;
}

LanguageDriver DbaseStorage::Driver() const {
  // Text of a dBase table compares by its bytes (the filter's order).
  LanguageDriver d = DriverByName("ascii").value_or(LanguageDriver{});
  d.codepage = table_->CodepageNumber();
  return d;
}

bool DbaseStorage::ReadOnly() const { return table_->ReadOnly() || table_->Header().FoxFamily(); }

// With 2500 visible records, blocks 0 and 1 hold 1024 each, block 2 holds 452 and block 3 holds 0.
int DbaseStorage::BlockRecords(int block) const {
  const size_t first = size_t(block) * kPageRecords;
  return first >= visible_.size() ? 0 : int(std::min<size_t>(kPageRecords, visible_.size() - first));
}

// Goes through the flat position to cross pages: {0, 1023} becomes {1, 0}. At the last record p
// stays unchanged.
bool DbaseStorage::StepForward(RecordPos& p) const {
  const uint32_t next = uint32_t(p.block) * kPageRecords + uint32_t(p.rec) + 1;
  if (next >= visible_.size()) return false;
  p = {int(next / kPageRecords), int(next % kPageRecords)};
  return true;
}

uint32_t DbaseStorage::At(RecordPos p) const {
  // Computed in 64 bits so that a large block number cannot wrap round into the valid range.
  const uint64_t pos = uint64_t(p.block) * kPageRecords + uint64_t(p.rec);
  if (p.block < 0 || p.rec < 0 || pos >= visible_.size())
    RaiseEngine(dbierr::kRecNotFound, "Datei: " + Path() + " (Datensatz " + std::to_string(pos + 1) + ")");
  return visible_[size_t(pos)];
}

void DbaseStorage::ToEngine(const uint8_t* d, uint8_t* out) const {
  const DbfHeader& h = table_->Header();
  std::memset(out, 0, recordSize_);
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDesc& f = fields_[i];
    const int di = dbfIndex_[i];
    if (IsBlobType(f.type)) {
      PutMemoBlock(f, dbase::DecodeMemoRef(h, di, d), out);
      continue;
    }
    Value v = dbase::DecodeValue(h, di, d);
    if (f.type == PxType::Alpha && v.kind == Value::Kind::Text && v.s.size() > size_t(f.width)) v.s.resize(size_t(f.width));
    if (f.type == PxType::Bytes && v.kind == Value::Kind::Text) v = Value::RawBytes(v.s);
    if (f.type == PxType::Bytes && v.kind == Value::Kind::Bytes && v.s.size() > size_t(f.width)) v.s.resize(size_t(f.width));
    if (f.type == PxType::Bcd && v.kind == Value::Kind::Bcd && v.s.empty()) v = Value::Null();
    EncodeField(f, v, out);
  }
}

// Overwrites only the shown fields, so the caller must fill d first, with a blank record or the
// stored one. With numberAutoInc set, auto-increment fields below keptAutoIncFrom_ are nulled for
// the table to number; if that is 2, field 1 gets a new number and field 3 keeps its value.
void DbaseStorage::FromEngine(const uint8_t* rec, Bytes& d, bool numberAutoInc) const {
  const DbfHeader& h = table_->Header();
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDesc& f = fields_[i];
    const int di = dbfIndex_[i];
    if (IsBlobType(f.type)) {
      dbase::EncodeMemoRef(h, di, MemoBlock(f, rec), d.data());
      continue;
    }
    Value v = DecodeField(f, rec);
    // A new record's auto-increment fields are numbered by the table.
    if (f.type == PxType::AutoInc && numberAutoInc && int(i) < keptAutoIncFrom_) v = Value::Null();
    if (f.type == PxType::Bytes && v.kind == Value::Kind::Bytes && h.fields[size_t(di)].type == 'C') v = Value::Text(v.s);
    dbase::EncodeValue(h, di, v, d.data());
  }
}

// The pointer refers to one shared buffer, so its content lasts only until another record is
// converted.
const uint8_t* DbaseStorage::Record(RecordPos p) {
  const uint32_t pos = PositionOf(p);
  if (convertedPos_ == pos && convertedLayout_ == layout_) return converted_.data();
  const uint32_t recno = At(p);
  converted_.assign(recordSize_, 0);
  ToEngine(table_->Record(recno), converted_.data());
  convertedPos_ = pos;
  convertedLayout_ = layout_;
  return converted_.data();
}

std::string DbaseStorage::ReadBlob(int field, const uint8_t* rec) {
  const FieldDesc& f = fields_.at(size_t(field));
  const uint32_t block = MemoBlock(f, rec);
  // Answered before the memo file is looked at, so an empty field stays readable when that file is
  // absent.
  if (block == 0) return {};
  if (!table_->Memo())
    RaiseEngine(dbierr::kCorruptBlob, "Datei: " + Path() + " (die Memodatei fehlt; Feld " +
                                          table_->Cp().ToUtf8(f.name) + ")");
  return table_->Memo()->Read(block, table_->Cp().ToUtf8(f.name));
}

void DbaseStorage::CheckWritable() {
  if (table_->Header().FoxFamily())
    RaiseEngine(dbierr::kTableReadOnly, "Datei: " + Path() + " (FoxPro-Tabellen werden nur gelesen)");
  table_->CheckWritable();
}

void DbaseStorage::StoreBlob(int field, std::string_view stored, uint8_t* rec) {
  Writing([&] { StoreBlobNow(field, stored, rec); });
}

void DbaseStorage::StoreBlobNow(int field, std::string_view stored, uint8_t* rec) {
  CheckWritable();
  const FieldDesc& f = fields_.at(size_t(field));
  const int di = dbfIndex_.at(size_t(field));
  // The table sets the memo through a throwaway record, from which the block number is copied into
  // rec. The stored record refers to the new memo only once rec is inserted or updated.
  Bytes scratch = table_->BlankRecord();
  const std::string content(stored);
  table_->SetValue(scratch, di,
                   stored.empty() ? Value::Null()
                                  : (f.type == PxType::Memo ? Value::Text(content) : Value::RawBytes(content)));
  PutMemoBlock(f, dbase::DecodeMemoRef(table_->Header(), di, scratch.data()), rec);
}

RecordPos DbaseStorage::InsertNumbered(uint8_t* rec, int32_t floor) {
  return Writing([&] { return InsertNow(rec, floor); });
}

RecordPos DbaseStorage::InsertNow(uint8_t* rec, int32_t floor) {
  CheckWritable();
  (void)floor;  // the table numbers from its own counter, which only rises
  Bytes d = table_->BlankRecord();
  FromEngine(rec, d, true);
  const uint32_t recno = table_->Append(std::move(d));
  // The new record goes to the end of the list, so the earlier positions hold and no new listing
  // is needed.
  visible_.push_back(recno);
  ++layout_;
  const uint32_t pos = uint32_t(visible_.size() - 1);
  // The numbers the table gave go back into the caller's record.
  ToEngine(table_->Record(recno), rec);
  return Locate(pos);
}

RecordPos DbaseStorage::Update(RecordPos at, const uint8_t* rec) {
  return Writing([&] { return UpdateNow(at, rec); });
}

RecordPos DbaseStorage::UpdateNow(RecordPos at, const uint8_t* rec) {
  CheckWritable();
  const uint32_t recno = At(at);
  const uint8_t* old = table_->Record(recno);
  // Starts from a copy of the stored bytes, so columns the dataset does not show keep their
  // content.
  Bytes d(old, old + table_->Header().recordLength);
  FromEngine(rec, d, false);
  table_->Update(recno, d);
  // No position moves, but without this Record would go on returning the old converted values.
  ++layout_;
  return at;
}

void DbaseStorage::Remove(RecordPos at) {
  Writing([&] { RemoveNow(at); });
}

void DbaseStorage::RemoveNow(RecordPos at) {
  CheckWritable();
  const uint32_t recno = At(at);
  table_->SetDeleted(recno, true);
  // Later records move up by one: removing position 1 from {1, 3, 4} leaves {1, 4}. While deleted
  // records are shown, the record keeps its position.
  if (!showDeleted_) visible_.erase(visible_.begin() + PositionOf(at));
  ++layout_;
}

void DbaseStorage::RemoveAll() {
  Writing([&] { RemoveAllNow(); });
}

void DbaseStorage::RemoveAllNow() {
  CheckWritable();
  for (const uint32_t recno : visible_)
    if (!dbase::DbfTable::Deleted(table_->Record(recno))) table_->SetDeleted(recno, true);
  if (!showDeleted_) visible_.clear();
  ++layout_;
}

bool DbaseStorage::Deleted(uint32_t pos) { return dbase::DbfTable::Deleted(table_->Record(visible_.at(pos))); }

// A switch renumbers positions: physical record 3 is at position 1 in {1, 3, 4} but at position 2
// in {1, 2, 3, 4}.
void DbaseStorage::ShowDeleted(bool on) {
  if (on == showDeleted_) return;
  showDeleted_ = on;
  ListRecords();
}

}  // namespace kwt
