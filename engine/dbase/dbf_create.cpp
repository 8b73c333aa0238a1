/*
 * Turns a textual field list into checked field definitions and writes an empty dBase table from
 * them, with its memo and index files where needed. ParseFieldList settles names, types and
 * lengths, and CreateDbfTable takes such definitions, builds the header in memory and refuses
 * unsupported flavours before it stages anything. The table, memo and index images then go side by
 * side into the staged folder under one shared stem. Commit comes last, so an exception on the way
 * leaves it uncalled.
 */
#include "engine/dbase/dbf_create.h"

#include <cctype>
#include <optional>
#include <set>

#include "engine/ascii.h"
#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbf_indexes.h"
#include "engine/dbase/language_driver.h"
#include "engine/dbase/memo_file.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/staged_table.h"
#include "engine/paradox/write_gate.h"

namespace kwt::dbase {

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

[[noreturn]] void BadEntry(const std::string& entry, const std::string& why) {
  Fail(dbierr::kInvalidParam, {}, "Feldliste, Eintrag »" + entry + "«: " + why);
}

}  // namespace

// Cuts the list at commas and checks one entry at a time, so the first bad entry ends the parse
// with an exception and no partial result. Empty entries are skipped, which permits a trailing
// comma; a list with nothing but blanks and commas fails at the end.
std::vector<NewField> ParseFieldList(const std::string& list, Flavour flavour) {
  std::vector<NewField> out;
  std::set<std::string> names;
  const size_t maxName = flavour == Flavour::DBase7 ? 31 : 10;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string entry = Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // After the last entry start moves one past the end, which is what stops the loop; start equal
    // to list.size() is still a valid, empty entry.
    start = comma == std::string::npos ? list.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) BadEntry(entry, "der Typ fehlt (NAME:TYP).");
    NewField f;
    f.name = Trim(entry.substr(0, colon));
    const std::string typeAndSize = Trim(entry.substr(colon + 1));
    if (f.name.empty() || f.name.size() > maxName) BadEntry(entry, "ein Feldname hat 1 bis " + std::to_string(maxName) + " Zeichen.");
    for (char& c : f.name) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) BadEntry(entry, "ein Feldname besteht aus Buchstaben, Ziffern und _.");
      // Upper case has to come before the insert into names, so that "Name" and "NAME" count as
      // the same field.
      c = AsciiUpper(c);
    }
    if (!names.insert(f.name).second) BadEntry(entry, "den Feldnamen gibt es schon.");
    if (typeAndSize.empty()) BadEntry(entry, "der Typ fehlt.");
    f.type = AsciiUpper(typeAndSize[0]);
    const std::string size = typeAndSize.substr(1);
    int len = 0, dec = 0;
    if (!size.empty()) {
      const size_t dot = size.find('.');
      // std::stoi throws for text without leading digits and for values beyond int, and both end
      // as the same message. "N12." fails here too, because the part after the point is empty.
      try {
        len = std::stoi(size.substr(0, dot));
        if (dot != std::string::npos) dec = std::stoi(size.substr(dot + 1));
      } catch (const std::exception&) {
        BadEntry(entry, "die Länge ist keine Zahl.");
      }
    }
    const bool l7 = flavour == Flavour::DBase7;
    // Sets the implied length of a type. A length written out is accepted only if it equals n: "D"
    // and "D8" both give 8, while "D0" is refused because the test looks at the text and not at
    // len being 0.
    auto fixed = [&](int n) {
      if (!size.empty() && len != n) BadEntry(entry, std::string("der Typ ") + f.type + " hat die Länge " + std::to_string(n) + ".");
      len = n;
    };
    switch (f.type) {
      case 'C':
        if (len < 1 || len > 254) BadEntry(entry, "ein Textfeld ist 1 bis 254 Zeichen lang.");
        break;
      case 'N': case 'F':
        // Decimals need room for the point and one digit before it: N12.2 passes since 2 <= 10,
        // N2.1 fails since 1 > 0. Without decimals the whole length may be digits, so N1 is valid.
        if (len < 1 || len > 20 || dec < 0 || (dec > 0 && dec > len - 2))
          BadEntry(entry, "eine Zahl hat 1 bis 20 Stellen und höchstens Länge - 2 Nachkommastellen.");
        break;
      case 'D': fixed(8); break;
      case 'L': fixed(1); break;
      case 'M': case 'G': case 'B': fixed(10); break;
      case 'I': case '+': case 'O': case '@':
        if (!l7) BadEntry(entry, std::string("den Typ ") + f.type + " gibt es erst in dBase 7.");
        fixed(f.type == 'I' || f.type == '+' ? 4 : 8);
        break;
      default: BadEntry(entry, std::string("den Typ ") + f.type + " gibt es nicht.");
    }
    // These types passed the switch, which does not look at the flavour for them, so dBase III has
    // to be excluded separately.
    if ((f.type == 'B' || f.type == 'G') && flavour == Flavour::DBase3) BadEntry(entry, std::string("den Typ ") + f.type + " gibt es in dBase III nicht.");
    if (f.type == 'F' && flavour == Flavour::DBase3) BadEntry(entry, "den Typ F gibt es in dBase III nicht.");
    f.length = uint16_t(len);
    f.decimals = uint8_t(dec);
    out.push_back(f);
  }
  if (out.empty()) Fail(dbierr::kInvalidParam, {}, "Die Feldliste nennt kein Feld.");
  return out;
}

void CreateDbfTable(const std::string& path, const std::vector<NewField>& fields, const DbfCreateOptions& options) {
  if (options.flavour == Flavour::FoxPro || options.flavour == Flavour::VisualFoxPro)
    Fail(dbierr::kNotSupported, path, "FoxPro-Tabellen werden nur gelesen.");
  DbfHeader h = NewDbfHeader(options.flavour, fields, options.ldid);
  const std::string db = CheckFamilyWrite(path, FamilyWrite{false, true});
  const std::string stem = [&] {
    std::string n = FilePart(db);
    return n.substr(0, n.rfind('.'));
  }();
  // The case of the first letter of the table's extension decides the case of the companions:
  // "kunden.dbf" gets "kunden.dbt" and "kunden.mdx", "KUNDEN.DBF" gets upper case ones.
  const bool lower = [&] {
    const std::string n = FilePart(db);
    const size_t dot = n.rfind('.');
    return dot != std::string::npos && dot + 1 < n.size() && std::islower(static_cast<unsigned char>(n[dot + 1]));
  }();
  auto ext = [&](std::string e) {
    if (lower)
      for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
  };
  // Built before the staging starts, so an exception from its constructor comes while no staged
  // file exists. Later code only asks whether it is set; the index files come from a second
  // IndexSet that knows the staged path.
  std::optional<IndexSet> tags;
  if (!options.tags.empty()) {
    if (options.flavour == Flavour::DBase3) Fail(dbierr::kNotSupported, path, "dBase-III-Tabellen haben keinen Produktionsindex.");
    h.tableFlags |= kProductionIndexFlag;
    tags.emplace(h, std::string(), options.tags, CodepageOfLdid(options.ldid));
    // Marks fields that a tag without a FOR condition indexes by bare name. FieldIndex ignores
    // case and returns -1 for a compound expression, which therefore marks nothing. This and the
    // table flag must be set before EncodeDbfHeader runs below.
    for (DbfField& f : h.fields)
      for (const IndexDef& d : options.tags)
        if (d.forExpr.empty() && h.FieldIndex(d.expr) >= 0 && h.fields[size_t(h.FieldIndex(d.expr))].name == f.name) f.productionTag = true;
  }
  StagedTable staged(db);
  const std::string dir = DirPart(staged.Path());
  {
    Bytes image = EncodeDbfHeader(h);
    // A table without records is the header followed directly by the end marker.
    image.push_back(kEofMarker);
    // The inner scope closes the file before the companions are written and the family is
    // committed.
    File f(staged.Path(), File::Mode::CreateNew);
    f.WriteExact(0, image);
  }
  if (h.HasMemoFields()) {
    File f(dir + stem + "." + ext("DBT"), File::Mode::CreateNew);
    f.WriteExact(0, MemoFile::NewFileImage(h.Memo(), options.memoBlockSize, stem));
  }
  if (tags) {
    IndexSet fresh(h, dir + stem + "." + ext("MDX"), options.tags, CodepageOfLdid(options.ldid));
    // One empty key list per index, so that each tag gets its tree although there are no records
    // yet.
    std::vector<std::vector<KeyEntry>> none(fresh.Indexes().size());
    for (auto& [p, image] : fresh.Images(none)) {
      File f(p, File::Mode::CreateNew);
      f.WriteExact(0, image);
    }
  }
  staged.Commit();
}

}  // namespace kwt::dbase
