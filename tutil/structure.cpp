/*
 * Reads what defines a Paradox table into a TableStructure and moves it into and out of the arrays
 * of a caller's descriptor. ReadTableStructure gathers it from the table, its secondary indexes
 * and its .VAL; CountsOf tells how large the arrays must be, and FillDescriptor writes only when
 * the descriptor carries exactly those counts. StructureOfDescriptor goes the way back, after
 * which TemplateHeader decides whether the raw header that travelled along as an option matches
 * the fields and the key. The functions share no state beyond these arguments.
 */
#include "tutil/structure.h"

#include <algorithm>
#include <cstring>

#include "engine/errors.h"
#include "engine/io/addr32.h"
#include "engine/io/file_io.h"
#include "engine/paradox/crtbldesc.h"
#include "engine/paradox/family.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/val_file.h"

namespace kwt::tutil {

namespace {

// Low byte first: 0x1234 becomes 34 12. The options hold raw bytes, so the order is fixed here and
// not left to the machine.
Bytes U16(uint16_t v) { return Bytes{uint8_t(v & 0xFF), uint8_t(v >> 8)}; }
Bytes S32(int32_t v) {
  Bytes b(4);
  putLE32(b.data(), uint32_t(v));
  return b;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes ReadWhole(const std::string& path, uint64_t most) {
  File f(path, File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  if (size > most) RaiseEngine(dbierr::kInvalidParam, "Datei: " + path + " (zu groß)");
  Bytes b(size_t(size), 0);
  f.ReadExact(0, b);
  return b;
}

// The extension of a file name ("XG0" of "Kunden.XG0").
std::string ExtensionOf(const std::string& path) {
  const std::string name = FilePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

uint16_t Count(size_t n, const char* what) {
  // A plain cast would turn 65536 into 0 and the descriptor would announce no elements, so a
  // larger count raises instead.
  if (n > 0xFFFF) RaiseEngine(dbierr::kInvalidParam, std::string("zu viele ") + what);
  return uint16_t(n);
}

// An array of the descriptor: its count and where it lies.
uint8_t* ArrayAt(const CRTblDesc& d, uint32_t address, uint16_t count, uint16_t want, const char* what) {
  // Larger and smaller counts are both refused: the encoders write one element per entry of the
  // structure, so the array must have been sized for that number.
  if (count != want)
    RaiseEngine(dbierr::kInvalidParam, std::string("Beschreibung: ") + what + " " + std::to_string(count) + " statt " +
                                            std::to_string(want));
  // Null is accepted with a count of 0, because then no element is written through it.
  if (count > 0 && address == 0) RaiseEngine(dbierr::kInvalidParam, std::string("Beschreibung: ") + what + " fehlt");
  (void)d;
  return static_cast<uint8_t*>(FromAddr32(address));
}

}  // namespace

TableStructure ReadTableStructure(const std::string& dbPath) {
  Table t(dbPath, OpenMode::SharedReadOnly, true);
  const TableHeader& h = t.Header();
  TableStructure s;
  const ValChecks checks = ReadValChecks(dbPath, h);
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const FieldDesc& f = h.fields[i];
    CrtField c;
    // When the header lists fewer numbers than fields, the rest are numbered by position from 1:
    // the fourth field gets 4.
    c.number = i < h.fieldNumbers.size() ? uint16_t(h.fieldNumbers[i]) : uint16_t(i + 1);
    c.name = f.name;
    c.type = uint8_t(f.type);
    c.sizeByte = f.size;
    c.offset = uint16_t(f.offset);
    c.width = uint16_t(f.width);
    c.required = i < checks.required.size() && checks.required[i];
    s.fields.push_back(c);
  }
  if (h.primaryKeyFields > 0) {
    CrtIndex p;
    p.primary = p.unique = p.maintained = true;
    // The key covers the leading fields, so the header's count is enough: 2 key fields give the
    // positions 0 and 1, counted from 0.
    for (int i = 0; i < h.primaryKeyFields; ++i) {
      p.fields.push_back(uint16_t(i));
      p.descending.push_back(false);
    }
    s.indexes.push_back(p);
  }
  // Secondary indexes whose definition can be read (the others are named by
  // the verification; a rebuild cannot make them anew).
  for (const std::string& x : t.SecondaryIndexFiles()) {
    if (!IsXFile(x)) continue;
    SecondaryIndexDef def;
    try {
      def = ReadSecondaryIndexDef(t, x);
    } catch (const EDBEngineError&) {
      continue;
    }
    CrtIndex c;
    c.name = def.name;
    c.file = ExtensionOf(x);
    c.unique = def.unique;
    c.maintained = def.maintained;
    c.caseInsensitive = def.caseInsensitive;
    for (size_t i = 0; i < def.fields.size(); ++i) {
      c.fields.push_back(uint16_t(def.fields[i]));
      c.descending.push_back(def.Descending(i));
    }
    s.indexes.push_back(c);
  }
  // Only required fields get an entry, so an entry's place says nothing about its field: when the
  // third field alone is required, the single entry carries field 2.
  for (size_t i = 0; i < checks.required.size(); ++i)
    if (checks.required[i]) {
      CrtValCheck v;
      v.field = uint16_t(i);
      v.required = true;
      s.valChecks.push_back(v);
    }

  // Everything else, as stored.
  {
    // The undecoded bytes are needed beside h, because TemplateHeader decodes them again and hands
    // them out as raw.
    File f(dbPath, File::Mode::ReadOnly);
    Bytes header(h.headerSize, 0);
    f.ReadExact(0, header);
    s.options.values.emplace_back(crtopt::kHeader, std::move(header));
  }
  const std::string val = CompanionPath(dbPath, "VAL");
  if (FileExists(val)) s.options.values.emplace_back(crtopt::kValFile, ReadWhole(val, valfmt::kMaxFileSize));
  s.options.values.emplace_back(crtopt::kLevel, U16(uint16_t(h.Level())));
  s.options.values.emplace_back(crtopt::kBlockSize, U16(uint16_t(h.BlockSize())));
  s.options.values.emplace_back(crtopt::kCodePage, U16(uint16_t(t.CodepageNumber())));
  s.options.values.emplace_back(crtopt::kSortCode, Bytes{h.sortOrder});
  s.options.values.emplace_back(crtopt::kSortName, Text(t.Driver().name));
  s.options.values.emplace_back(crtopt::kAutoInc, S32(h.autoInc));
  t.Close();
  return s;
}

// FillDescriptor picks these counts by position, so the order here and its n[0] to n[6] must
// agree. A structure from ReadTableStructure gives 0 for security and referential integrity, which
// it leaves empty.
std::array<uint16_t, 7> CountsOf(const TableStructure& s) {
  return {Count(s.fields.size(), "Felder"),       Count(s.indexes.size(), "Indexe"),
          Count(s.security.size(), "Kennwörter"), Count(s.valChecks.size(), "Gültigkeitsprüfungen"),
          Count(s.refInts.size(), "Integritätsregeln"), Count(s.options.values.size(), "Parameter"),
          s.options.DataUnits()};
}

void FillDescriptor(const TableStructure& s, uint8_t* desc) {
  const CRTblDesc d = DecodeCRTblDesc(desc);
  const std::array<uint16_t, 7> n = CountsOf(s);
  // Counts and addresses are checked before the first element is written, so a mismatch raises
  // with the arrays untouched.
  uint8_t* fields = ArrayAt(d, d.fieldDescs, d.fieldCount, n[0], "Feldanzahl");
  uint8_t* indexes = ArrayAt(d, d.indexDescs, d.indexCount, n[1], "Indexanzahl");
  uint8_t* security = ArrayAt(d, d.securityDescs, d.securityCount, n[2], "Passwortanzahl");
  uint8_t* checks = ArrayAt(d, d.valCheckDescs, d.valCheckCount, n[3], "Anzahl der Gültigkeitsprüfungen");
  uint8_t* refInts = ArrayAt(d, d.refIntDescs, d.refIntCount, n[4], "Anzahl der Integritätsregeln");
  uint8_t* params = ArrayAt(d, d.optParamDescs, d.optParamCount, n[5], "Parameteranzahl");
  // Only the address can be checked here; the caller must have allocated the n[6] units that
  // CountsOf reported.
  if (n[6] > 0 && d.optData == 0) RaiseEngine(dbierr::kInvalidParam, "Beschreibung: optionale Daten fehlen");
  uint8_t* data = static_cast<uint8_t*>(FromAddr32(d.optData));
  for (size_t i = 0; i < s.fields.size(); ++i) EncodeCrtField(s.fields[i], fields + i * crtel::kFieldSize);
  for (size_t i = 0; i < s.indexes.size(); ++i) EncodeCrtIndex(s.indexes[i], indexes + i * crtel::kIndexSize);
  for (size_t i = 0; i < s.security.size(); ++i)
    EncodeCrtSecurity(s.security[i], security + i * crtel::kSecuritySize);
  for (size_t i = 0; i < s.valChecks.size(); ++i)
    EncodeCrtValCheck(s.valChecks[i], checks + i * crtel::kValCheckSize);
  for (size_t i = 0; i < s.refInts.size(); ++i) EncodeCrtRefInt(s.refInts[i], refInts + i * crtel::kRefIntSize);
  EncodeCrtOptions(s.options, params, data);
}

TableStructure StructureOfDescriptor(const uint8_t* desc) {
  const CRTblDesc d = DecodeCRTblDesc(desc);
  TableStructure s;
  // Unlike ArrayAt this has no expected count to compare with, since the descriptor itself is the
  // source; it notices only a missing array behind a nonzero count.
  auto at = [](uint32_t address, uint16_t count, const char* what) -> const uint8_t* {
    if (count > 0 && address == 0) RaiseEngine(dbierr::kInvalidParam, std::string("Beschreibung: ") + what + " fehlt");
    return static_cast<const uint8_t*>(FromAddr32(address));
  };
  const uint8_t* fields = at(d.fieldDescs, d.fieldCount, "Felder");
  for (uint16_t i = 0; i < d.fieldCount; ++i) s.fields.push_back(DecodeCrtField(fields + size_t(i) * crtel::kFieldSize));
  const uint8_t* indexes = at(d.indexDescs, d.indexCount, "Indexe");
  for (uint16_t i = 0; i < d.indexCount; ++i)
    s.indexes.push_back(DecodeCrtIndex(indexes + size_t(i) * crtel::kIndexSize));
  const uint8_t* security = at(d.securityDescs, d.securityCount, "Kennwörter");
  for (uint16_t i = 0; i < d.securityCount; ++i)
    s.security.push_back(DecodeCrtSecurity(security + size_t(i) * crtel::kSecuritySize));
  const uint8_t* checks = at(d.valCheckDescs, d.valCheckCount, "Gültigkeitsprüfungen");
  for (uint16_t i = 0; i < d.valCheckCount; ++i)
    s.valChecks.push_back(DecodeCrtValCheck(checks + size_t(i) * crtel::kValCheckSize));
  const uint8_t* refInts = at(d.refIntDescs, d.refIntCount, "Integritätsregeln");
  for (uint16_t i = 0; i < d.refIntCount; ++i)
    s.refInts.push_back(DecodeCrtRefInt(refInts + size_t(i) * crtel::kRefIntSize));
  // The optional data's size is not in the descriptor: what the parameters
  // name must lie in the allocated units, which their largest end tells.
  const uint8_t* params = at(d.optParamDescs, d.optParamCount, "Parameter");
  uint64_t end = 0;
  for (uint16_t i = 0; i < d.optParamCount; ++i) {
    const CrtOptParam p = DecodeCrtOptParam(params + size_t(i) * crtel::kOptParamSize);
    // The sum is made in 64 bits because offset plus length could wrap in 32. The maximum is taken
    // since the last parameter need not be the one that ends last.
    end = std::max<uint64_t>(end, uint64_t(p.offset) + p.length);
  }
  // Rounds up to whole units: with 128-byte units an end of 300 gives (300 + 127) / 128 = 3. An
  // end of 0 gives no units, and the address may then be null.
  const uint64_t units = (end + crtel::kOptDataUnit - 1) / crtel::kOptDataUnit;
  if (units > 0xFFFF) RaiseEngine(dbierr::kInvalidParam, "Beschreibung: zu viele optionale Daten");
  if (units > 0 && d.optData == 0) RaiseEngine(dbierr::kInvalidParam, "Beschreibung: optionale Daten fehlen");
  s.options = DecodeCrtOptions(params, d.optParamCount, static_cast<const uint8_t*>(FromAddr32(d.optData)),
                               uint16_t(units));
  return s;
}

// Each refusal returns an empty header with found false and leaves raw as it was, so the caller
// must look at found before using either.
TableHeader TemplateHeader(const TableStructure& s, Bytes& raw, bool& found) {
  found = false;
  const Bytes* stored = s.options.Find(crtopt::kHeader);
  if (!stored || stored->size() < size_t(hdr::kCommonEnd)) return {};
  TableHeader h;
  try {
    h = DecodeHeader(*stored, stored->size(), "Kopf der Beschreibung");
  } catch (const EDBEngineError&) {
    return {};
  }
  if (!h.IsDataFile() || h.fields.size() != s.fields.size()) return {};
  int keyFields = 0;
  for (const CrtIndex& x : s.indexes)
    if (x.primary) keyFields = int(x.fields.size());
  if (keyFields != h.primaryKeyFields) return {};
  // The header knows its key only as a number of leading fields: a key on fields 0, 1 passes, one
  // on 1, 0 or on 0, 2 does not.
  for (const CrtIndex& x : s.indexes)
    if (x.primary)
      for (size_t i = 0; i < x.fields.size(); ++i)
        if (x.fields[i] != i) return {};
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const FieldDesc& f = h.fields[i];
    const CrtField& c = s.fields[i];
    // Type, size and name must all agree, so even a renamed field rules the stored header out.
    if (uint8_t(f.type) != c.type || f.size != c.sizeByte || f.name != c.name) return {};
  }
  raw = *stored;
  found = true;
  return h;
}

}  // namespace kwt::tutil
