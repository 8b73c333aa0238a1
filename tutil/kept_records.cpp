/*
 * Turns salvaged records into the bytes that new tables store. Records staying in the table pass
 * through KeptRecords::Bytes, which patches the raw record for a caller that packs blocks itself;
 * key violations and problem records go through WriteSideTable and InsertCopy, which insert
 * through a Table. Both rely on InBlobFile to tell references into the .MB from blank or inline
 * contents. BlobFileCopyable is asked before KeptRecords is built, because its answer decides
 * whether references stay or are rewritten.
 */
#include "tutil/kept_records.h"

#include <algorithm>
#include <cstring>

#include "engine/errors.h"
#include "engine/paradox/field_codec.h"
#include "engine/text/codepage.h"

namespace kwt::tutil {

void CreateLike(const std::string& path, const std::vector<NewField>& fields, int keyFields, const TableHeader& like,
                int codepage, const std::string& sortName) {
  NewTable t;
  t.passwordKey = like.EncryptionKey();
  t.fields = fields;
  t.keyFields = keyFields;
  t.level = like.Level();
  t.blockSize = like.BlockSize();
  t.sortName = sortName;
  t.codepage = codepage;
  t.sortCode = like.sortOrder;
  t.keepSort = true;
  CreateTableFiles(path, t);
}

NewField FieldOf(const CrtField& f, const Codepage* cp) {
  NewField n;
  n.name = cp ? cp->ToUtf8(f.name) : f.name;
  n.type = PxType(f.type);
  switch (n.type) {
    case PxType::Alpha:
    case PxType::Bytes:
    case PxType::Bcd: n.size = f.sizeByte; break;
    // A BLOB's stored size includes the trailer, a new field's size does not: with a trailer of
    // 10, a stored 20 gives 10.
    default: n.size = IsBlobType(n.type) ? int(f.sizeByte) - kBlobTrailer : 0;
  }
  n.required = f.required && n.type != PxType::AutoInc;
  return n;
}

bool HasBlobFields(const TableHeader& h) {
  return std::any_of(h.fields.begin(), h.fields.end(), [](const FieldDesc& f) { return IsBlobType(f.type); });
}

bool InBlobFile(const FieldDesc& f, const uint8_t* rec) {
  const uint8_t* trailer = rec + f.offset + f.width - kBlobTrailer;
  const uint32_t offsetAndIndex = getLE32(trailer), length = getLE32(trailer + 4);
  // Length 0 is a blank field. Offset 0 with a length that fits the leader is inline: for width 20
  // and a trailer of 10, length 10 is inline, while length 11 counts as lying in the .MB.
  return length != 0 && !(offsetAndIndex == 0 && length <= uint32_t(f.width - kBlobTrailer));
}

void InsertCopy(Table& t, std::span<const uint8_t> bytes, const std::vector<FieldDesc>& fields, const std::vector<bool>& blank,
                const BlobFile* source, const std::function<void(uint8_t*)>& extra) {
  Bytes rec(t.Header().recordSize, 0);
  // A target record may be longer than the source: the bytes behind the copy stay zero until
  // `extra` fills them. The offsets in `fields` must hold in `t` too, so the original fields come
  // first there.
  std::copy_n(bytes.begin(), std::min(bytes.size(), rec.size()), rec.begin());
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDesc& f = fields[i];
    // `blank` may be shorter than `fields`, even empty; fields beyond its end count as readable.
    if (i < blank.size() && blank[i]) {
      std::memset(rec.data() + f.offset, 0, size_t(f.width));
      continue;
    }
    if (!IsBlobType(f.type) || !InBlobFile(f, rec.data())) continue;
    // Decoded before the field is cleared, as clearing wipes the reference. Without a source the
    // field stays blank, since the old reference has no meaning in the .MB of `t`.
    const BlobRef ref = DecodeBlobRef(f, rec.data());
    std::memset(rec.data() + f.offset, 0, size_t(f.width));
    if (source) t.StoreBlob(int(i), source->Read(ref, "BLOB", ""), rec.data());
  }
  if (extra) extra(rec.data());
  t.Insert(rec.data());
}

const uint8_t* KeptRecords::Bytes(const FoundRecord& r) {
  const RecordProblem* lost = r.Intact() ? nullptr : &found_.problems[size_t(r.problem)];
  // With nothing to change, the record's own bytes are returned uncopied. Without `out_`,
  // references stay as stored, which fits a .MB copied as it is.
  if (!lost && (!out_ || !AnyInBlobFile(r.data))) return r.data;
  std::memcpy(scratch_.data(), r.data, scratch_.size());
  uint8_t* rec = scratch_.data();
  for (size_t i : blobFields_) {
    const FieldDesc& f = h_.fields[i];
    // Only BLOB fields are visited here, so records with other damaged values must be sorted out
    // beforehand, as RebuildTable does.
    if (lost && lost->unreadable[i]) {
      std::memset(rec + f.offset, 0, size_t(f.width));
      continue;
    }
    if (!out_ || !InBlobFile(f, rec)) continue;
    const BlobRef ref = out_->Append(source_->Read(DecodeBlobRef(f, rec), "BLOB", ""));
    // Only the trailer changes; the leader bytes in front of it stay as stored.
    uint8_t* trailer = rec + f.offset + f.width - kBlobTrailer;
    putLE32(trailer, ref.offsetAndIndex);
    putLE32(trailer + 4, ref.length);
    putLE16(trailer + 8, ref.modNr);
  }
  return rec;
}

void WriteSideTable(const std::string& path, const std::string& auxPath, const TableHeader& h, const Salvage& found,
                    const std::vector<SideRecord>& records, bool withWhere) {
  Table like(auxPath, OpenMode::SharedReadOnly, true);
  const auto cp = Codepage::Get(like.CodepageNumber());
  std::vector<NewField> fields;
  for (const FieldDesc& f : h.fields) {
    CrtField c;
    c.name = f.name;
    c.type = uint8_t(f.type);
    c.sizeByte = f.size;
    fields.push_back(FieldOf(c, cp.get()));
  }
  // A table of 252 fields still gets the three extra ones (255); with 253 they are left out.
  if (withWhere && fields.size() + 3 <= 255) {
    fields.push_back({"KWT_Block", PxType::Long, 0, false});
    fields.push_back({"KWT_Satz", PxType::Long, 0, false});
    fields.push_back({"KWT_Problem", PxType::Alpha, 120, false});
  }
  CreateLike(path, fields, 0, like.Header(), like.CodepageNumber(), like.Driver().name);
  like.Close();
  Table t(path, OpenMode::Exclusive);
  const std::vector<FieldDesc>& tf = t.Fields();
  // Read from the table as created, so this is also false when the extra fields did not fit.
  const bool where = tf.size() == h.fields.size() + 3;
  static const std::vector<bool> kAllReadable;
  for (const SideRecord& sr : records) {
    const FoundRecord* r = sr.found;
    const RecordProblem* problem = r && !r->Intact() ? &found.problems[size_t(r->problem)] : nullptr;
    InsertCopy(t, std::span<const uint8_t>(sr.data, size_t(h.recordSize)), h.fields,
               problem ? problem->unreadable : kAllReadable, sr.source, [&](uint8_t* rec) {
                 if (!where || !r) return;
                 const size_t n = h.fields.size();
                 EncodeField(tf[n], Value::Int(r->block), rec);
                 // Places count from 0 in memory and from 1 in the table.
                 EncodeField(tf[n + 1], Value::Int(int64_t(r->place) + 1), rec);
                 if (!problem) return;
                 std::string text = cp->CanEncode(problem->text) ? cp->FromUtf8(problem->text) : std::string("nicht lesbar");
                 // Cut after conversion, so the limit counts bytes of the code page; a shorter
                 // text leaves the zeros behind it.
                 text.resize(std::min<size_t>(text.size(), size_t(tf[n + 2].width)));
                 std::memcpy(rec + tf[n + 2].offset, text.data(), text.size());
               });
  }
  t.Close();
}

bool BlobFileCopyable(BlobMap* map, const TableHeader& h, const std::vector<const FoundRecord*>& kept,
                      const Salvage& found) {
  if (!map || !map->Sound()) return false;
  for (const FoundRecord* r : kept) {
    const RecordProblem* lost = r->Intact() ? nullptr : &found.problems[size_t(r->problem)];
    for (size_t i = 0; i < h.fields.size(); ++i) {
      const FieldDesc& f = h.fields[i];
      // Unreadable fields are skipped because KeptRecords::Bytes blanks them, so their references
      // do not matter.
      if (!IsBlobType(f.type) || (lost && lost->unreadable[i]) || !InBlobFile(f, r->data)) continue;
      BlobPlace place;
      // Claims remain in the map, so a second reference to the same place fails and the .MB is
      // written anew, with a separate copy for each record.
      if (!map->Check(DecodeBlobRef(f, r->data), place).empty() || !map->Claim(place)) return false;
    }
  }
  return true;
}

}  // namespace kwt::tutil
