/*
 * Converts validity-check files between their bytes and a ValFile, and decides whether the checks
 * still belong to a table's structure. Decoding walks the check records from the end of the header
 * up to the next section and refuses a file whose lengths do not add up; encoding lays the
 * sections out again and recomputes their offsets. A check names its field by position in the
 * file's own field list, so matching and retargeting first translate these positions into
 * positions of the table's fields. Parts the code does not interpret are carried as raw bytes, so
 * that a decoded file can be written again without losing them.
 */
#include "engine/paradox/val_file.h"

#include <algorithm>

#include "engine/ascii.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_type.h"

namespace kwt {

namespace {

using namespace valfmt;

[[noreturn]] void Corrupt(const std::string& file, const std::string& what) {
  RaiseEngine(dbierr::kCorruptVal, "Datei: " + file + " (" + what + ")");
}

// Whether [off, off + len) lies inside a buffer of `size` bytes.
bool Inside(uint64_t size, uint64_t off, uint64_t len) { return off <= size && len <= size - off; }

// Decoding and encoding both take the size of the name area from here; the field names start right
// behind it, so a wrong size would shift every one of them.
int TableNameAreaSize(uint8_t version) { return version >= kVersionLevel7 ? kTableNameLong : kTableNameShort; }

bool HasFieldList(uint8_t version) { return version >= kFirstVersionWithFieldList; }

// Only zero or non-zero counts here: the four bytes are never followed as an offset. The data of
// the parts present lies behind the fixed part.
bool Present(const uint8_t* rec, int hintOffset) { return getLE32(rec + hintOffset) != 0; }

// Length of the check record at `rec` (its fixed part lies inside the
// file): the fixed part and the data of each part present. `type`/`size`
// describe the checked field. 0 when a value is present for a field whose
// type has no known width.
uint64_t CheckLength(const uint8_t* rec, uint8_t type, uint8_t size) {
  uint64_t len = kCheckFixedSize;
  if (Present(rec, kCheckLookupHint)) len += kLookupSize;
  // An unknown type is no error by itself: the width matters only if a minimum, maximum or default
  // is present. With a width of 8, a minimum and a default, the record takes kCheckFixedSize + 16
  // bytes.
  const int width = IsKnownPxType(type) ? FieldWidth(PxType(type), size) : 0;
  for (int hint : {kCheckMinimumHint, kCheckMaximumHint, kCheckDefaultHint}) {
    if (!Present(rec, hint)) continue;
    if (width <= 0) return 0;
    len += uint64_t(width);
  }
  // The length is a single byte of the fixed part, so a picture adds at most 255 bytes.
  if (Present(rec, kCheckPictureHint)) len += rec[kCheckPictureLength];
  return len;
}

// Reads the list at `at` to the end of the file into `v`. `v.version` must be set before, because
// it decides the size of the name area. Each part is bounds-checked before it is read.
void DecodeFieldList(std::span<const uint8_t> d, uint64_t at, ValFile& v, const std::string& file) {
  const uint64_t size = d.size();
  if (!Inside(size, at, kListFieldNumbers)) Corrupt(file, "Feldverzeichnis außerhalb der Datei");
  const uint8_t* p = d.data() + at;
  const int nf = getLE16(p + kListFieldCount);
  if (nf < 1 || nf > 255) Corrupt(file, "ungültige Feldanzahl im Feldverzeichnis");
  v.keyFields = getLE16(p + kListKeyFields);
  uint64_t pos = at + kListFieldNumbers;
  // Four bytes a field, in two arrays: first all numbers, then the type and size pairs. With 3
  // fields the numbers lie at 0, 2 and 4 from `pos`, the types at 6, 8 and 10, the sizes at 7, 9
  // and 11.
  const uint64_t numbersAndTypes = uint64_t(nf) * 4;
  if (!Inside(size, pos, numbersAndTypes)) Corrupt(file, "Feldverzeichnis reicht über das Dateiende");
  v.fields.resize(size_t(nf));
  for (int i = 0; i < nf; ++i) {
    ValField& f = v.fields[size_t(i)];
    f.number = getLE16(d.data() + pos + 2 * uint64_t(i));
    f.type = d[pos + 2 * uint64_t(nf) + 2 * uint64_t(i)];
    f.size = d[pos + 2 * uint64_t(nf) + 2 * uint64_t(i) + 1];
  }
  pos += numbersAndTypes;
  const int area = TableNameAreaSize(v.version);
  if (!Inside(size, pos, uint64_t(area))) Corrupt(file, "Tabellenname reicht über das Dateiende");
  v.tableNameArea.assign(d.begin() + std::ptrdiff_t(pos), d.begin() + std::ptrdiff_t(pos + uint64_t(area)));
  pos += uint64_t(area);
  for (int i = 0; i < nf; ++i) {
    const auto begin = d.begin() + std::ptrdiff_t(pos);
    // Names have no stored length, so the search for the NUL is bounded by the end of the file. An
    // empty name still takes one byte.
    const auto nul = std::find(begin, d.end(), uint8_t(0));
    if (nul == d.end()) Corrupt(file, "Feldname " + std::to_string(i + 1) + " ohne Ende");
    v.fields[size_t(i)].name.assign(begin, nul);
    pos += uint64_t(nul - begin) + 1;
  }
  // Whatever follows the last name is kept, and EncodeValFile writes it back behind the names.
  v.trailing.assign(d.begin() + std::ptrdiff_t(pos), d.end());
}

}  // namespace

// `tableFields` is consulted only for versions without a field list, where the file itself does
// not say how wide a checked field is. `file` serves only the error messages.
ValFile DecodeValFile(std::span<const uint8_t> d, std::span<const FieldDesc> tableFields,
                      const std::string& file) {
  const uint64_t size = d.size();
  if (size < uint64_t(kHeaderSize)) Corrupt(file, "kürzer als der Dateikopf");
  ValFile v;
  v.header.assign(d.begin(), d.begin() + kHeaderSize);
  v.tableChange = d[kTableChange];
  v.version = d[kVersion];
  if (v.version == 0 || v.version > kVersionLevel7)
    Corrupt(file, "unbekannte Formatversion " + std::to_string(v.version));
  const int count = d[kCheckCount];

  // Where the check records end: at the integrity section or the field list
  // of files that have them, else at the end of the file.
  uint64_t checksEnd = size;
  uint64_t integrityAt = 0, listAt = 0;
  v.hasFieldList = HasFieldList(v.version);
  if (v.hasFieldList) {
    listAt = getLE32(d.data() + kFieldListOffset);
    integrityAt = getLE32(d.data() + kIntegrityOffset);
    // The sections must come in the order header, checks, integrity section, field list. An
    // integrity offset of 0 means that there is none, and the checks then run up to the list.
    if (listAt < uint64_t(kHeaderSize) || listAt >= size) Corrupt(file, "Feldverzeichnis außerhalb der Datei");
    if (integrityAt != 0 && (integrityAt < uint64_t(kHeaderSize) || integrityAt > listAt))
      Corrupt(file, "Abschnitt der referentiellen Integrität außerhalb der Datei");
    checksEnd = integrityAt ? integrityAt : listAt;
    // The list lies behind the checks but is decoded first: the length of a check record depends
    // on the type and size of its field.
    DecodeFieldList(d, listAt, v, file);
  }

  uint64_t pos = kHeaderSize;
  for (int i = 0; i < count; ++i) {
    const std::string which = "Prüfeintrag " + std::to_string(i + 1);
    // Bounds are tested twice: the fixed part first, since CheckLength reads its marks and the
    // picture length, then the whole record once its length is known.
    if (!Inside(checksEnd, pos, kCheckFixedSize)) Corrupt(file, which + " reicht über seinen Abschnitt hinaus");
    const uint8_t* rec = d.data() + pos;
    const int fi = rec[kCheckField];
    uint8_t type = 0, fsize = 0;
    if (v.hasFieldList) {
      // The index counts positions in the file's list, which may be ordered differently from the
      // table's fields; FieldsOfEntries translates it later.
      if (size_t(fi) >= v.fields.size()) Corrupt(file, which + ": Feldindex außerhalb des Feldverzeichnisses");
      type = v.fields[size_t(fi)].type;
      fsize = v.fields[size_t(fi)].size;
    } else {
      if (size_t(fi) >= tableFields.size()) Corrupt(file, which + ": Feldindex außerhalb der Felder der Tabelle");
      type = uint8_t(tableFields[size_t(fi)].type);
      fsize = tableFields[size_t(fi)].size;
    }
    const uint64_t len = CheckLength(rec, type, fsize);
    // A valid length is at least kCheckFixedSize, so 0 can only be the mark for a value of unknown
    // width. Without a width the start of the next record cannot be found either.
    if (len == 0) Corrupt(file, which + ": Prüfwert für ein Feld unbekannten Typs");
    if (!Inside(checksEnd, pos, len)) Corrupt(file, which + " reicht über seinen Abschnitt hinaus");
    ValCheck c;
    c.fieldIndex = fi;
    c.required = rec[kCheckRequired] != 0;
    // The whole record is kept, values and picture included, so that encoding needs to touch only
    // the field index and the required mark.
    c.raw.assign(d.begin() + std::ptrdiff_t(pos), d.begin() + std::ptrdiff_t(pos + len));
    v.checks.push_back(std::move(c));
    pos += len;
  }
  // Bytes left over mean that a count or a length is wrong.
  if (pos != checksEnd)
    Corrupt(file, v.hasFieldList ? "Prüfeinträge enden nicht am Beginn des folgenden Abschnitts"
                                 : "Prüfeinträge enden nicht am Dateiende");
  if (integrityAt) v.integrity.assign(d.begin() + std::ptrdiff_t(integrityAt), d.begin() + std::ptrdiff_t(listAt));
  return v;
}

// The counterpart of DecodeValFile. Counts and offsets are derived from the vectors, not taken
// from the stored header, so checks or fields may be added or removed before the call.
Bytes EncodeValFile(const ValFile& v) {
  if (v.checks.size() > 255) RaiseEngine(dbierr::kInvalidParam, "Mehr als 255 Prüfeinträge");
  if (v.hasFieldList && (v.fields.empty() || v.fields.size() > 255))
    RaiseEngine(dbierr::kInvalidParam, "Das Feldverzeichnis braucht 1 bis 255 Felder");
  // Starting from the stored header keeps the bytes that are not set below. An empty header gives
  // zeros.
  Bytes out = v.header;
  out.resize(size_t(kHeaderSize), 0);
  out[kTableChange] = v.tableChange;
  out[kVersion] = v.version;
  out[kCheckCount] = uint8_t(v.checks.size());
  for (const ValCheck& c : v.checks) {
    Bytes rec = c.raw;
    // Only grows a record that is too short for its fixed part; longer ones keep the data behind
    // it.
    rec.resize(std::max(rec.size(), size_t(kCheckFixedSize)), 0);
    rec[kCheckField] = uint8_t(c.fieldIndex);
    // A stored non-zero mark is kept as it is (Paradox writes 1, other
    // programs 0xFF).
    if (!c.required) rec[kCheckRequired] = 0;
    else if (rec[kCheckRequired] == 0) rec[kCheckRequired] = kRequiredMark;
    out.insert(out.end(), rec.begin(), rec.end());
  }
  if (!v.hasFieldList) return out;

  // Taken before the section is appended, when the size of `out` is still its start. An empty
  // section gets offset 0, which decoding reads as absent.
  const uint32_t integrityAt = v.integrity.empty() ? 0 : uint32_t(out.size());
  out.insert(out.end(), v.integrity.begin(), v.integrity.end());
  // Here the size of `out` is the start of the field list, so this has to come after the integrity
  // section and before the list.
  putLE32(out.data() + kFieldListOffset, uint32_t(out.size()));
  putLE32(out.data() + kIntegrityOffset, integrityAt);

  const size_t nf = v.fields.size();
  Bytes area = v.tableNameArea;
  area.resize(size_t(TableNameAreaSize(v.version)), 0);
  // Counts the name area and each name with its NUL: fields "ID" and "Name" add 3 + 5 = 8 bytes to
  // the area.
  size_t nameBytes = area.size();
  for (const ValField& f : v.fields) nameBytes += f.name.size() + 1;
  // An offset, not a pointer: the resize below may move the buffer.
  const size_t at = out.size();
  out.resize(at + kListFieldNumbers + 4 * nf, 0);
  putLE16(out.data() + at + kListFieldCount, uint16_t(nf));
  putLE16(out.data() + at + kListKeyFields, v.keyFields);
  putLE16(out.data() + at + kListNameBytes, uint16_t(nameBytes));
  for (size_t i = 0; i < nf; ++i) {
    uint8_t* numbers = out.data() + at + kListFieldNumbers;
    putLE16(numbers + 2 * i, v.fields[i].number);
    numbers[2 * nf + 2 * i] = v.fields[i].type;
    numbers[2 * nf + 2 * i + 1] = v.fields[i].size;
  }
  out.insert(out.end(), area.begin(), area.end());
  for (const ValField& f : v.fields) {
    out.insert(out.end(), f.name.begin(), f.name.end());
    out.push_back(0);
  }
  out.insert(out.end(), v.trailing.begin(), v.trailing.end());
  return out;
}

// Levels other than 3, 4 and 5 get the level 7 version, lower ones included.
uint8_t ValVersionForLevel(int level) {
  switch (level) {
    case 3: return kVersionLevel3;
    case 4: return kVersionLevel4;
    case 5: return kVersionLevel5;
    default: return kVersionLevel7;
  }
}

namespace {

// `required` may be shorter than the field list; the fields beyond its end count as not required.
bool Checked(const TableHeader& h, const std::vector<bool>& required, size_t i) {
  return i < required.size() && required[i] && h.fields[i].type != PxType::AutoInc;
}

}  // namespace

// Applies the same test as BuildRequiredValFile, so it is true exactly when that file would hold
// at least one check.
bool AnyRequiredCheck(const TableHeader& h, const std::vector<bool>& required) {
  for (size_t i = 0; i < h.fields.size(); ++i)
    if (Checked(h, required, i)) return true;
  return false;
}

// Makes a file from nothing that holds only required marks: the fixed parts are zero, so no
// minimum, maximum, default, picture or lookup is present.
Bytes BuildRequiredValFile(const TableHeader& h, const std::vector<bool>& required) {
  ValFile v;
  v.tableChange = h.changeCount2;
  v.version = ValVersionForLevel(h.Level());
  v.header.assign(size_t(kHeaderSize), 0);
  for (size_t i = 0; i < h.fields.size(); ++i) {
    if (!Checked(h, required, i)) continue;
    ValCheck c;
    c.fieldIndex = int(i);  // the field list below is in field order
    c.required = true;
    c.raw.assign(size_t(kCheckFixedSize), 0);
    v.checks.push_back(std::move(c));
  }
  v.hasFieldList = HasFieldList(v.version);
  if (v.hasFieldList) {
    const size_t nf = h.fields.size();
    // The table's own field numbers are used only if there is one for each field; otherwise the
    // fields are numbered from 1.
    const bool numbered = h.fieldNumbers.size() == nf;
    uint16_t highest = 0;
    for (size_t i = 0; i < nf; ++i) {
      ValField f;
      f.number = numbered ? uint16_t(h.fieldNumbers[i]) : uint16_t(i + 1);
      f.type = uint8_t(h.fields[i].type);
      f.size = h.fields[i].size;
      f.name = h.fields[i].name;
      highest = std::max(highest, f.number);
      v.fields.push_back(std::move(f));
    }
    // The table's value wins if it is not 0; otherwise it is one above the highest number in use:
    // fields 1, 2 and 5 give 6.
    putLE16(v.header.data() + kHiFieldId, h.hiFieldId ? h.hiFieldId : uint16_t(highest + 1));
    v.keyFields = uint16_t(h.primaryKeyFields);
    v.tableNameArea.assign(size_t(TableNameAreaSize(v.version)), 0);
    // One byte less than the area, so that a name that is too long is cut and still ends in a NUL.
    const size_t n = std::min(h.tableName.size(), v.tableNameArea.size() - 1);
    std::copy_n(h.tableName.begin(), n, v.tableNameArea.begin());
  }
  return EncodeValFile(v);
}

// Returns, for each position a check can name, the index of the table's field. Failure shows in
// `why`, which the caller must pass in empty; an empty result alone does not prove it.
std::vector<int> FieldsOfEntries(const ValFile& v, const TableHeader& h, std::string& why) {
  const size_t nf = h.fields.size();
  std::vector<int> fieldOf;
  if (v.tableChange != h.changeCount2) {
    why = "Kennung " + std::to_string(v.tableChange) + " statt " + std::to_string(h.changeCount2);
    return {};
  }
  if (v.hasFieldList) {
    if (v.fields.size() != nf) {
      why = "andere Feldanzahl";
      return {};
    }
    const bool numbered = h.fieldNumbers.size() == nf;
    // Each table field can be matched once. As both sides have the same number of fields, a full
    // match pairs them one to one: two entries with number 4 cannot both land on the same field,
    // and the second one fails.
    std::vector<bool> taken(nf, false);
    for (const ValField& e : v.fields) {
      int k = -1;
      for (size_t i = 0; i < nf && k < 0; ++i) {
        const bool same = numbered ? h.fieldNumbers[i] == int16_t(e.number) : AsciiEqualNoCase(h.fields[i].name, e.name);
        if (same && !taken[i]) k = int(i);
      }
      if (k < 0) {
        why = "Feld " + std::to_string(e.number) + " fehlt";
        return {};
      }
      // A field keeps its ID when it is renamed (one real file lists a field
      // under its old name), so with IDs the name is not compared.
      const FieldDesc& f = h.fields[size_t(k)];
      if (uint8_t(f.type) != e.type || f.size != e.size) {
        why = "Feld " + std::to_string(k + 1) + " hat einen anderen Typ";
        return {};
      }
      taken[size_t(k)] = true;
      fieldOf.push_back(k);
    }
  } else {
    // Without a list the positions are those of the table itself, and only the change mark
    // compared above ties the file to this structure.
    for (size_t i = 0; i < nf; ++i) fieldOf.push_back(int(i));
  }
  // MatchValChecks uses these indexes on the result without testing them again.
  for (const ValCheck& c : v.checks) {
    if (size_t(c.fieldIndex) >= fieldOf.size()) {
      why = "Feldindex " + std::to_string(c.fieldIndex);
      return {};
    }
  }
  return fieldOf;
}

// Checks that do not match are dropped as a whole: no field is required then, and `problem`
// carries the reason.
ValChecks MatchValChecks(const ValFile& v, const TableHeader& h) {
  const size_t nf = h.fields.size();
  ValChecks r;
  r.required.assign(nf, false);
  std::string why;
  const std::vector<int> fieldOf = FieldsOfEntries(v, h, why);
  if (!why.empty()) {
    r.state = ValState::OutOfDate;
    r.problem = "Die Gültigkeitsprüfungen passen nicht zur Tabellenstruktur (" + why + ")";
    return r;
  }
  for (const ValCheck& c : v.checks) {
    const size_t k = size_t(fieldOf[size_t(c.fieldIndex)]);
    // Auto-increment fields get their value from the table: never required.
    if (c.required && h.fields[k].type != PxType::AutoInc) r.required[k] = true;
  }
  r.state = ValState::Current;
  return r;
}

Bytes RetargetValFile(std::span<const uint8_t> data, const TableHeader& from, const TableHeader& to,
                      const std::string& fileName) {
  Bytes out(data.begin(), data.end());
  ValFile v;
  try {
    v = DecodeValFile(data, from.fields, fileName);
  } catch (const EDBEngineError&) {
    return out;  // damaged: carried as it is
  }
  std::string why;
  const std::vector<int> fieldOf = FieldsOfEntries(v, from, why);
  // The positions found in `from` are used for `to` below, so field k must be the same field in
  // both; only the equal field count is tested here.
  if (!why.empty() || to.fields.size() != from.fields.size()) {
    // Checks of an older structure: carried as they are, and kept from
    // applying to the new table by chance.
    if (!out.empty() && out[size_t(kTableChange)] == to.changeCount2) out[size_t(kTableChange)] ^= 0x80;
    return out;
  }
  v.tableChange = to.changeCount2;
  // Without a list the new change mark is all that has to change, as the checks already name the
  // table's fields by position.
  if (v.hasFieldList) {
    const bool numbered = to.fieldNumbers.size() == to.fields.size();
    for (size_t i = 0; i < v.fields.size(); ++i) {
      const size_t k = size_t(fieldOf[i]);
      const FieldDesc& f = to.fields[k];
      // Numbers, types and sizes follow the new table, since FieldsOfEntries compares them on the
      // next read. The listed names stay as they were.
      if (numbered) v.fields[i].number = uint16_t(to.fieldNumbers[k]);
      v.fields[i].type = uint8_t(f.type);
      v.fields[i].size = f.size;
    }
    if (numbered && to.hiFieldId) putLE16(v.header.data() + kHiFieldId, to.hiFieldId);
  }
  return EncodeValFile(v);
}

// A missing file is no error: nothing is required then. Engine errors from opening, reading or
// decoding do not reach the caller either but become the Damaged state with their message, so
// `state` has to be looked at.
ValChecks ReadValChecks(const std::string& dbPath, const TableHeader& h) {
  ValChecks r;
  r.required.assign(h.fields.size(), false);
  const std::string path = CompanionPath(dbPath, "VAL");
  if (!FileExists(path)) return r;
  try {
    File f(path, File::Mode::ReadOnly);
    const uint64_t size = f.Size();
    // Tested before the buffer is allocated, so that an oversized file cannot claim memory of its
    // size.
    if (size > kMaxFileSize) Corrupt(path, "zu groß");
    Bytes data(static_cast<size_t>(size));
    f.ReadExact(0, data);
    f.Close();
    return MatchValChecks(DecodeValFile(data, h.fields, path), h);
  } catch (const EDBEngineError& e) {
    r.state = ValState::Damaged;
    r.problem = e.what();
    return r;
  }
}

}  // namespace kwt
