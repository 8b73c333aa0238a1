#include "cli/cli_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "cli/blob_files.h"
#include "cli/csv.h"
#include "cli/csv_field_writer.h"
#include "cli/schema.h"
#include "cli/value_text.h"
#include "commands/same_table.h"
#include "engine/dataset/secondary_index_info.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/structure_check.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_header.h"
#include "engine/paradox/val_file.h"
#include "engine/text/codepage.h"
#include "engine/text/sort_order.h"

namespace kwt::cli {

namespace {

std::string Hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

std::string NameText(const std::string& raw, int codepage) {
  try {
    return Codepage::Get(codepage)->ToUtf8(raw);
  } catch (const EDBEngineError&) {
    return raw;
  }
}

// A folder named where a table is expected: said as such, not as a
// missing table of that name with ".DB" added.
void RefuseFolder(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    RaiseEngine(dbierr::kOsError, "Datei: " + path + "\nDer Name bezeichnet ein Verzeichnis, keine Tabelle");
}

}  // namespace

void Info(const std::string& named, std::ostream& out) {
  RefuseFolder(named);
  // A name without extension names the .DB of that stem, as everywhere.
  const std::string path = TableFile(named);
  File f(path, File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  Bytes head(size_t(std::min<uint64_t>(size, 0x10000)));
  f.ReadExact(0, head);
  const TableHeader h = DecodeHeader(head, size, path);
  if (!h.IsDataFile()) RaiseEngine(dbierr::kNotATable, "Datei: " + path + " (Indexdatei, keine Tabelle)");
  f.Close();

  int codepage = 0;
  uint32_t records = h.numRecords;
  std::vector<SecondaryIndexInfo> secondary;
  std::string driverName = h.sortOrderName;
  // What is wrong with the table (damage of its block chain, members that
  // cannot be read); what can be read is shown all the same.
  std::vector<std::string> findings;
  if (!h.Encrypted()) {
    std::unique_ptr<Table> t;
    try {
      t = std::make_unique<Table>(path, OpenMode::Shared);
      // The chain's count, not the header's: a large table opens with its
      // chain read only in part.
      t->ReadWholeChain();
      records = t->RecordCount();
      for (const StructureFinding& f : FindStructureDamage(*t, {.blobs = false, .indexes = false}))
        findings.push_back(f.text);
    } catch (const EDBEngineError& e) {
      if (!IsDamageCode(e.Code())) throw;
      const std::string what = e.what();
      findings.push_back(what.substr(what.find('\n') == std::string::npos ? 0 : what.find('\n') + 1));
      t = std::make_unique<Table>(path, OpenMode::Shared, true);
    }
    codepage = t->CodepageNumber();
    secondary = ReadSecondaryIndexes(*t);
    driverName = t->Driver().name;
    if (h.primaryKeyFields > 0 && FindFamily(path).px.empty())
      findings.push_back("der Primärindex (.PX) der Tabelle mit Schlüssel fehlt");
    for (const std::string& d : t->DamagedFiles())
      if (std::none_of(secondary.begin(), secondary.end(), [&](const SecondaryIndexInfo& s) { return s.file == d; }))
        findings.push_back("die Datei " + FilePart(d) + " gehört zur Tabelle, ist aber nicht lesbar");
    t->Close();
  } else {
    codepage = h.extended ? h.codePage : 0;
  }
  out << "Tabelle: " << path << "\n";
  out << "Stufe: " << h.Level() << " (Versionskennung " << int(h.fileVersionId) << ")\n";
  out << "Blockgröße: " << h.BlockSize() << "\n";
  out << "Codepage: " << codepage << "\n";
  out << "Sortierfolge: " << (driverName.empty() ? "?" : driverName) << " (" << Hex2(h.sortOrder) << ")\n";
  out << "Datensätze: " << records << "\n";
  const ValChecks checks = ReadValChecks(path, h);
  out << "Felder: " << h.fields.size() << "\n";
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const FieldDesc& fd = h.fields[i];
    out << "  " << (i + 1) << " " << NameText(fd.name, codepage) << " " << TypeLetter(fd.type);
    if (fd.type == PxType::Alpha || fd.type == PxType::Bytes || fd.type == PxType::Bcd) out << int(fd.size);
    else if (IsBlobType(fd.type)) out << (fd.size - kBlobTrailer);
    if (int(i) < h.primaryKeyFields) out << " Schlüssel";
    if (i < checks.required.size() && checks.required[i]) out << " Pflichtfeld";
    out << "\n";
  }
  if (checks.state == ValState::OutOfDate || checks.state == ValState::Damaged)
    out << "Gültigkeitsprüfungen: " << (checks.state == ValState::OutOfDate ? "veraltet" : "beschädigt") << " ("
        << checks.problem << ")\n";
  out << "Schlüsselfelder: " << h.primaryKeyFields << "\n";
  out << "Sekundärindizes: " << secondary.size() << "\n";
  for (const SecondaryIndexInfo& s : secondary) {
    if (!s.problem.empty()) {
      out << "  " << s.name << ": beschädigt (" << s.problem << ")\n";
      continue;
    }
    out << "  " << s.name << " (" << s.fields << ")";
    if (s.options & ixDescending) out << " absteigend";
    if (s.options & ixCaseInsensitive) out << " ohne Groß-/Kleinschreibung";
    if (s.options & ixUnique) out << " eindeutig";
    if (s.options & ixNonMaintained) out << " nicht gewartet";
    out << "\n";
  }
  out << "Autoinkrement-Zähler: " << h.autoInc << "\n";
  // From the header alone: no password is asked for.
  out << "Passwortgeschützt: " << (h.Encrypted() ? "ja" : "nein") << "\n";
  const bool indexDamage = std::any_of(secondary.begin(), secondary.end(),
                                       [](const SecondaryIndexInfo& s) { return !s.problem.empty(); });
  if (findings.empty() && !indexDamage) return;
  out << "Zustand: beschädigt\n";
  for (const std::string& f : findings) out << "  " << f << "\n";
  for (const SecondaryIndexInfo& s : secondary)
    if (!s.problem.empty()) out << "  Indexdatei " << FilePart(s.file) << ": " << s.problem << "\n";
}

bool Dump(const std::string& path, std::ostream& out, std::ostream* warnings, const DumpOptions& options) {
  RefuseFolder(path);
  TTable t("Tabelle");
  t.SetTableName(path);
  t.Open();
  bool complete = true;
  if (warnings) {
    // A damaged table is dumped as far as it can be read, with a warning.
    for (const StructureFinding& f : FindStructureDamage(*t.Handle(), {.blobs = false, .indexes = false})) {
      *warnings << "Warnung: " << path << ": " << f.text << "\n";
      complete = false;
    }
  }
  std::unique_ptr<BlobFiles> blobFiles;
  if (!options.blobDir.empty()) blobFiles = std::make_unique<BlobFiles>(options.blobDir, path);
  std::vector<std::string> header;
  for (int i = 0; i < t.FieldCount(); ++i) header.push_back(t.Fields(i).FieldName());
  out << CsvRecord(header);
  const auto text = [&](TField& f) {
    if (blobFiles && BlobFiles::Takes(f.DataType())) return blobFiles->Write(t.RecNo(), f);
    return ExportText(f);
  };
  // Most fields go straight from the stored record into the line; the
  // lines are written in large pieces.
  const CsvFieldWriter direct(t);
  const int n = t.FieldCount();
  std::string line, buffer;
  buffer.reserve(size_t(1) << 17);
  for (t.First(); !t.Eof(); t.Next()) {
    line.clear();
    for (int i = 0; i < n; ++i) {
      if (i) line += ',';
      if (direct.Append(i, t.CurrentRecord(), line)) continue;
      if (!warnings) {
        line += CsvField(text(t.Fields(i)));
        continue;
      }
      try {
        line += CsvField(text(t.Fields(i)));
      } catch (const EDBEngineError& e) {
        if (!IsDamageCode(e.Code())) throw;
        // An unreadable BLOB: the field stays empty, the record is written.
        complete = false;
        std::string what = e.what();
        std::replace(what.begin(), what.end(), '\n', ' ');
        *warnings << "Warnung: Datensatz " << t.RecNo() << ", Feld " << t.Fields(i).FieldName() << ": " << what
                  << "\n";
      }
    }
    // A record of one empty field is written quoted, so that it is not a blank line.
    if (n == 1 && line.empty()) line = "\"\"";
    buffer += line;
    buffer += "\r\n";
    if (buffer.size() >= (size_t(1) << 16)) {
      out.write(buffer.data(), std::streamsize(buffer.size()));
      buffer.clear();
    }
  }
  out.write(buffer.data(), std::streamsize(buffer.size()));
  t.Close();
  return complete;
}

void Create(const std::string& path, const std::string& schema) {
  // A name without extension names the .DB of that stem, as everywhere.
  CreateTableInPlace(TableFile(path), ParseSchema(schema));
}

namespace {

// What a load that stops part-way says: how many records the table kept
// (they landed whole, with their indexes), then what stopped it.
std::string AppendedThen(long n, const std::string& what) {
  if (n == 0) return "Kein Datensatz angefügt, dann: " + what;
  return (n == 1 ? std::string("1 Datensatz") : std::to_string(n) + " Datensätze") + " angefügt, dann: " + what +
         "\nDie Tabelle ist mit " + (n == 1 ? std::string("diesem Datensatz") : std::string("diesen Datensätzen")) +
         " vollständig und in sich stimmig; die folgenden Zeilen fehlen.";
}

// The number in an auto-increment column: the engine numbers the record
// with it when the table's counter lies below it.
int32_t AutoIncNumber(const std::string& text) {
  int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 1 || v > INT32_MAX)
    throw std::runtime_error("'" + text + "' ist keine gültige laufende Nummer (1 bis 2147483647)");
  return int32_t(v);
}

}  // namespace

long Load(const std::string& path, std::istream& in, const CsvOptions& csv) {
  TTable t("Tabelle");
  t.SetTableName(path);
  t.Open();
  // What the table held before: a load that stops tells what it added.
  t.Handle()->ReadWholeChain();
  const uint32_t before = t.Handle()->RecordCount();
  SkipByteOrderMark(in);
  const auto header = ReadCsvRecord(in, csv.delimiter);
  if (!header) return 0;
  std::vector<int> map;
  int autoIncColumn = -1;
  for (size_t c = 0; c < header->size(); ++c) {
    TField* f = t.FindField((*header)[c]);
    if (!f) throw std::runtime_error("Spalte '" + (*header)[c] + "' gibt es in der Tabelle nicht");
    if (std::find(map.begin(), map.end(), f->Index()) != map.end())
      throw std::runtime_error("Spalte '" + (*header)[c] + "': das Feld " + f->FieldName() +
                               " steht schon in einer anderen Spalte");
    map.push_back(f->Index());
    if (f->DataType() == ftAutoInc) autoIncColumn = int(c);
  }
  long n = 0, line = 1;
  const auto where = [&](const TField& f) {
    return "Zeile " + std::to_string(line) + ", Feld " + f.FieldName() + ": ";
  };
  // After a failure: the records that landed (a batch the failure cut short
  // went back as a whole).
  const auto landed = [&]() -> long {
    try {
      if (t.Active()) {
        t.Cancel();
        t.Handle()->Flush();
      }
    } catch (const std::exception&) {
      // The batch went back; what the table holds tells.
    }
    try {
      if (!t.Active()) t.Open();
      t.Handle()->ReadWholeChain();
      const uint32_t now = t.Handle()->RecordCount();
      return now > before ? long(now - before) : 0;
    } catch (const std::exception&) {
      return n;
    }
  };
  try {
    while (auto rec = ReadCsvRecord(in, csv.delimiter)) {
      ++line;
      if (map.size() > 1 && rec->size() == 1 && (*rec)[0].empty()) continue;  // blank line
      if (rec->size() != map.size())
        throw std::runtime_error("Zeile " + std::to_string(line) + ": " + std::to_string(rec->size()) +
                                 " Werte, erwartet " + std::to_string(map.size()));
      t.Append();
      if (autoIncColumn >= 0 && !(*rec)[size_t(autoIncColumn)].empty()) {
        // Keep the exported number: the engine numbers the record with it
        // when the table's counter lies below it.
        int32_t v = 0;
        try {
          v = AutoIncNumber((*rec)[size_t(autoIncColumn)]);
        } catch (const std::exception& e) {
          throw std::runtime_error(where(t.Fields(map[size_t(autoIncColumn)])) + e.what());
        }
        t.SetAutoIncFloor(v - 1);
      }
      for (size_t c = 0; c < map.size(); ++c) {
        TField& f = t.Fields(map[c]);
        if (f.DataType() == ftAutoInc) continue;
        try {
          const bool number = f.DataType() == ftFloat || f.DataType() == ftCurrency || f.DataType() == ftBCD;
          ImportText(f, csv.decimalComma && number ? DecimalCommaToPoint((*rec)[c]) : (*rec)[c], t.Handle()->Cp());
        } catch (const std::exception& e) {
          throw std::runtime_error(where(f) + e.what());
        }
      }
      try {
        t.Post();
      } catch (const EDBEngineError& e) {
        throw EDBEngineError(e.Code(), "Zeile " + std::to_string(line) + ": " + e.what());
      }
      ++n;
    }
    t.Close();
  } catch (const EDBEngineError& e) {
    throw EDBEngineError(e.Code(), AppendedThen(landed(), e.what()));
  } catch (const EFileError& e) {
    throw EFileError(AppendedThen(landed(), e.what()));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(AppendedThen(landed(), e.what()));
  }
  return n;
}

}  // namespace kwt::cli
