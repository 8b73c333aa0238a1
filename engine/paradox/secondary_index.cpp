// Secondary index definitions: reading one from its X file, the names of
// the files of an index, what a definition must satisfy.
#include "engine/paradox/secondary_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ascii.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/secondary_index_internal.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_header.h"

namespace kwt {

using namespace secondary_detail;

namespace secondary_detail {

// Takes what follows the last dot of the file name, upper-cased: "kunden.xg0" gives "XG0". A name
// without a dot gives an empty string.
std::string ExtensionOf(const std::string& path) {
  const std::string name = FilePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : AsciiUpper(name.substr(dot + 1));
}

// Falls back to the stored bytes, so that a name the code page cannot convert does not replace the
// message being built with an error of its own.
std::string FieldLabel(const Table& t, const std::string& stored) {
  try {
    return t.Cp().ToUtf8(stored);
  } catch (const EDBEngineError&) {
    return stored;
  }
}

std::string IndexLabel(const SecondaryIndexDef& def) { return "Index '" + def.name + "'"; }

// For a definition that was asked for and does not fit the table; CorruptX is for one found in a
// file. Being noreturn, it may end a function that has to return a value.
[[noreturn]] void Invalid(const Table& t, const SecondaryIndexDef& def, const std::string& what) {
  RaiseEngine(dbierr::kInvalidParam, "Datei: " + t.Path() + " (" + IndexLabel(def) + ": " + what + ")");
}

[[noreturn]] void CorruptX(const std::string& xPath, const std::string& what) {
  RaiseEngine(dbierr::kCorruptIndex, "Datei: " + xPath + " (" + what + ")");
}

void Validate(const Table& t, const SecondaryIndexDef& def) {
  const auto& fields = t.Fields();
  if (def.fields.empty()) Invalid(t, def, "keine Felder angegeben");
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const int f = def.fields[i];
    // Has to precede the access to fields[f]. Messages count fields from 1, the definition from 0.
    if (f < 0 || f >= int(fields.size())) Invalid(t, def, "Feldnummer " + std::to_string(f + 1) + " gibt es nicht");
    const FieldDesc& fd = fields[size_t(f)];
    if (IsBlobType(fd.type))
      Invalid(t, def, "das BLOB-Feld '" + FieldLabel(t, fd.name) + "' kann nicht indiziert werden");
    for (size_t j = 0; j < i; ++j)
      if (def.fields[j] == f) Invalid(t, def, "Feld '" + FieldLabel(t, fd.name) + "' mehrfach angegeben");
  }
  // The list is either left out, which means all ascending, or has one flag per field; a shorter
  // one would leave it open which fields are meant.
  if (!def.descending.empty() && def.descending.size() != def.fields.size())
    Invalid(t, def, "die Liste der absteigenden Felder passt nicht zu den Feldern");
  // A maintained entry identifies its record by the primary-key fields, which such a table does
  // not have.
  if (def.maintained && t.KeyFieldCount() == 0)
    Invalid(t, def, "gewartete Sekundärindizes setzen einen Primärschlüssel voraus");
}

// What the files of `def` need of the table's level.
void ValidateForFiles(const Table& t, const SecondaryIndexDef& def, bool composite) {
  const int level = t.Header().Level();
  if (level < 4 && (composite || def.unique))
    Invalid(t, def, "zusammengesetzte, benannte, eindeutige und von Groß-/Kleinschreibung unabhängige "
                    "Indizes gibt es erst ab Tabellenstufe 4");
  bool anyDesc = false;
  for (size_t i = 0; i < def.fields.size(); ++i) anyDesc |= def.Descending(i);
  if (anyDesc && level < 7) Invalid(t, def, "absteigende Indizes gibt es erst ab Tabellenstufe 7");
  if (composite && def.name.empty()) Invalid(t, def, "der Index braucht einen Namen");
  // Counts the fields of an X record: the indexed ones plus the primary key and Blk Num, or plus
  // Tup No, Blk Num and Tup Offset. Two fields on a table with one key field make 4 when
  // maintained, otherwise 5.
  const size_t xFields = def.fields.size() + (def.maintained ? size_t(t.KeyFieldCount()) + 1 : 3);
  if (xFields > 255) Invalid(t, def, "zu viele Felder");
}

}  // namespace secondary_detail

// Goes by length and first letter alone and does not open the file; whether it holds an index is
// decided by the file type that ReadSecondaryIndexDef finds in its header.
bool IsXFile(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  return ext.size() == 3 && ext[0] == 'X';
}

// ------------------------------------------------------------ definitions

SecondaryIndexDef ReadSecondaryIndexDef(const Table& t, const std::string& xPath) {
  File f(xPath, File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  Bytes head(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)));
  f.ReadExact(0, head);
  const TableHeader h = DecodeHeader(head, size, xPath);
  // The four file types combine two properties: maintained or not, and with a name of its own (the
  // Xg types, `composite` below) or named after its field.
  const bool maintained = h.fileType == FileType::XMaintained || h.fileType == FileType::XgMaintained;
  const bool plain = h.fileType == FileType::XNonMaintained || h.fileType == FileType::XgNonMaintained;
  if (!maintained && !plain) CorruptX(xPath, "keine Sekundärindexdatei");
  const bool composite = h.fileType == FileType::XgMaintained || h.fileType == FileType::XgNonMaintained;
  const auto& tf = t.Fields();
  const int pk = t.KeyFieldCount();
  if (maintained && pk == 0) CorruptX(xPath, "gewarteter Index einer Tabelle ohne Primärschlüssel");
  const int keyFields = h.primaryKeyFields;
  // The key holds the indexed fields plus the primary key, or plus Tup No and Blk Num. For two
  // fields and one key field, that is 3 - 1 = 2 or 4 - 2 = 2.
  const int nsec = maintained ? keyFields - pk : keyFields - 2;
  // Exactly one field, Blk Num or Tup Offset, lies outside the key. The field checks further down
  // depend on this count for their positions.
  if (nsec < 1 || keyFields + 1 != h.numFields) CorruptX(xPath, "Anzahl der Schlüsselfelder passt nicht zur Tabelle");

  SecondaryIndexDef def;
  def.maintained = maintained;
  def.caseInsensitive = (h.optionBits & xopt::kCaseInsensitive) != 0;
  def.unique = (h.optionBits & xopt::kUnique) != 0;
  bool anyFlag = false;
  for (int i = 0; i < nsec; ++i) {
    int position;
    bool desc = false;
    // The low 15 bits are the 1-based field number and the top bit marks a descending field:
    // 0x8003 is field 3, descending, and goes into the definition as index 2. Without a list the
    // header can name just one field.
    if (!h.fieldNumbers.empty()) {
      const uint16_t v = uint16_t(h.fieldNumbers[size_t(i)]);
      position = v & 0x7FFF;
      desc = (v & 0x8000) != 0;
    } else {
      if (nsec != 1) CorruptX(xPath, "Felder des Index nicht angegeben");
      position = h.indexFieldNumber;
    }
    // Checked here because the position is used below to index the table's fields.
    if (position < 1 || position > int(tf.size())) CorruptX(xPath, "Feldnummer außerhalb der Tabelle");
    def.fields.push_back(position - 1);
    def.descending.push_back(desc);
    anyFlag |= desc;
  }
  // The option bit counts only when no field carries its own flag; then it makes all of them
  // descending.
  if (!anyFlag && (h.optionBits & xopt::kDescending)) def.descending.assign(def.fields.size(), true);

  // The fields of the X record must be those of the table.
  const auto sameField = [](const FieldDesc& a, const FieldDesc& b) { return a.type == b.type && a.size == b.size; };
  // Type and size are compared but not names, so a field renamed in the table still matches.
  for (int i = 0; i < nsec; ++i)
    if (!sameField(h.fields[size_t(i)], tf[size_t(def.fields[size_t(i)])]))
      CorruptX(xPath, "Feld " + std::to_string(i + 1) + " passt nicht zur Tabelle");
  if (maintained) {
    // The key copy starts right after the indexed fields, and the primary key is made of the
    // table's first `pk` fields.
    for (int i = 0; i < pk; ++i)
      if (!sameField(h.fields[size_t(nsec + i)], tf[size_t(i)]))
        CorruptX(xPath, "Schlüsselfeld " + std::to_string(i + 1) + " passt nicht zur Tabelle");
    if (h.fields.back().type != PxType::Short) CorruptX(xPath, "Blocknummernfeld fehlt");
  } else {
    // Tup No, Blk Num and Tup Offset follow the indexed fields. The count check above makes s + 2
    // the last field of the record.
    const size_t s = size_t(nsec);
    if (h.fields[s].type != PxType::Long || h.fields[s + 1].type != PxType::Short ||
        h.fields[s + 2].type != PxType::Short)
      CorruptX(xPath, "Satznummernfelder fehlen");
  }
  // Only the Xg types take their name from the header; the others get the name of their field, so
  // that NamedAfterField recognises them again.
  if (composite) {
    def.name = FieldLabel(t, h.indexName);
  } else {
    def.name = FieldLabel(t, tf[size_t(def.fields.front())].name);
  }
  return def;
}

bool NamedAfterField(const Table& t, const SecondaryIndexDef& def) {
  if (def.fields.size() != 1 || def.caseInsensitive) return false;
  if (def.name.empty()) return true;
  const int f = def.fields.front();
  // The definition may come here without having passed Validate, so the field number is checked
  // before it is used.
  if (f < 0 || f >= int(t.Fields().size())) return false;
  return AsciiUpper(def.name) == AsciiUpper(FieldLabel(t, t.Fields()[size_t(f)].name));
}

std::string YPathFor(const std::string& xPath) {
  const std::string name = FilePart(xPath);
  const size_t dot = name.rfind('.');
  // Without an extension there is no letter to change and the path comes back as it was; the test
  // also makes sure that ext[0] exists.
  if (dot == std::string::npos || dot + 1 >= name.size()) return xPath;
  std::string ext = AsciiUpper(name.substr(dot + 1));
  ext[0] = 'Y';
  return CompanionPath(xPath, ext);
}

IndexPaths SecondaryIndexPaths(const Table& t, const SecondaryIndexDef& def) {
  if (NamedAfterField(t, def)) {
    static const char* digits = "0123456789ABCDEF";
    // The number in the name is 1-based and has two hex digits: field index 25 is number 26, 0x1A,
    // and gives X1A and Y1A.
    const int no = def.fields.front() + 1;
    const std::string nn{digits[(no >> 4) & 15], digits[no & 15]};
    return {CompanionPath(t.Path(), "X" + nn), CompanionPath(t.Path(), "Y" + nn)};
  }
  for (const char d : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    const std::string x = CompanionPath(t.Path(), std::string("XG") + d);
    const std::string y = CompanionPath(t.Path(), std::string("YG") + d);
    // Both names must be free, so that a Y file left without its X file is not overwritten.
    // Nothing is reserved: until the files are written, another call returns the same pair.
    if (!FileExists(x) && !FileExists(y)) return {x, y};
  }
  Invalid(t, def, "alle Dateinamen für Sekundärindizes sind vergeben");
}

}  // namespace kwt
