/*
 * Carries out the command-line verbs for dBase tables. RunDbaseVerb resolves the table names, lets
 * unfinished writes be settled, and then hands each verb to a function here or to the commands
 * layer. Info and dump open the table read-only, while load appends in batches and reports how
 * many records landed when it stops early. Table text is in the table's code page and console and
 * CSV text is UTF-8, so values are converted on the way in and out. Failures mostly leave as
 * exceptions; refusals and incomplete dumps are return codes.
 */
#include "cli/dbase_cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "cli/blob_files.h"
#include "cli/value_text.h"
#include "commands/structure_copy.h"
#include "commands/dbase_merge.h"
#include "commands/dbase_repair.h"
#include "commands/dbase_table_ops.h"
#include "commands/same_table.h"
#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbf_field_codec.h"
#include "engine/dbase/dbf_rewrite.h"
#include "engine/dbase/dbf_table.h"
#include "engine/dbase/language_driver.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"

namespace kwt::cli {

using namespace dbase;

namespace {

// Least time between two flushes during a load. It is looked at only after a record is appended,
// so a slow input can make a batch last longer.
constexpr auto kBatchInterval = std::chrono::seconds(1);

std::string Hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

std::string FlavourName(Flavour f) {
  switch (f) {
    case Flavour::DBase3: return "dBase III";
    case Flavour::DBase4: return "dBase IV";
    case Flavour::DBase7: return "dBase 7";
    case Flavour::FoxPro: return "FoxPro";
    case Flavour::VisualFoxPro: return "Visual FoxPro";
  }
  return "?";
}

// A folder named where a table is expected.
void RefuseFolder(const std::string& path) {
  // With the error_code overload a path that cannot be examined counts as no folder, and opening
  // the table then reports the real problem.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    RaiseEngine(dbierr::kOsError, "Datei: " + path + "\nDer Name bezeichnet ein Verzeichnis, keine Tabelle");
}

// The kind of value a field of this type takes from the CSV.
Value::Kind KindOf(const DbfHeader& h, const DbfField& f) {
  // Memo types are settled before the switch because a letter's meaning depends on the flavour: a
  // 'B' that IsMemoType accepts takes bytes, any other 'B' a floating-point number.
  if (IsMemoType(f.type, h.flavour)) return f.type == 'M' ? Value::Kind::Text : Value::Kind::Bytes;
  switch (f.type) {
    case 'C': case 'V': return Value::Kind::Text;
    // These go through Bcd rather than Float, so decimal digits such as 0.10 are not forced into a
    // binary fraction.
    case 'N': case 'F': case 'Y': return Value::Kind::Bcd;
    case 'D': return Value::Kind::Date;
    case 'L': return Value::Kind::Bool;
    case 'I': case '+': return Value::Kind::Int;
    case 'O': case 'B': return Value::Kind::Float;
    case '@': case 'T': return Value::Kind::Timestamp;
    default: return Value::Kind::Bytes;
  }
}

// An N field of length 10 with 2 decimals reads "N10.2", without decimals "N10". Types outside the
// list show only their letter, without the length.
std::string FieldText(const DbfField& f) {
  std::string t(1, f.type);
  switch (f.type) {
    case 'C': case 'N': case 'F': case 'V': case 'Q':
      t += std::to_string(f.length);
      if ((f.type == 'N' || f.type == 'F') && f.decimals) t += "." + std::to_string(f.decimals);
      break;
    default: break;
  }
  return t;
}

// What a load that stops part-way says (as for Paradox tables).
std::string AppendedThen(long n, const std::string& what) {
  // With nothing appended, the sentence about the table being complete up to that record is left
  // out. Callers pass the number of records that landed, not the number read.
  if (n == 0) return "Kein Datensatz angefügt, dann: " + what;
  return (n == 1 ? std::string("1 Datensatz") : std::to_string(n) + " Datensätze") + " angefügt, dann: " + what +
         "\nDie Tabelle ist mit " + (n == 1 ? std::string("diesem Datensatz") : std::string("diesen Datensätzen")) +
         " vollständig und in sich stimmig; die folgenden Zeilen fehlen.";
}

std::string JsonFindingOf(const DbaseFinding& d) {
  // Record number 0 means that the finding belongs to no single record and becomes null. The block
  // is null for every dBase finding.
  const DbfFinding& f = d.finding;
  return "{\"file\":" + JsonString(FilePart(f.file)) + ",\"block\":null,\"record\":" +
         (f.record ? std::to_string(f.record) : std::string("null")) + ",\"kind\":" + JsonString(d.kind) +
         ",\"severity\":" + std::to_string(d.severity) + ",\"text\":" +
         JsonString((f.field.empty() ? std::string() : "Feld " + f.field + ": ") + f.text) + "}";
}

std::string VerdictOf(int level) {
  // Level 1 is kept apart because rebuilding the indexes is enough there; from level 2 on only
  // repair is offered.
  if (level <= 0) return "in Ordnung";
  if (level == 1) return "nur die Indexe sind beschädigt (kwt-cli reindex oder repair)";
  return "beschädigt (kwt-cli repair)";
}

}  // namespace

// The second argument counts only for the two verbs that may mix table formats, where either side
// being dBase is enough. For other verbs a dBase name in second place does not bring the call
// here.
bool TakesDbase(const std::string& verb, const std::vector<std::string>& args) {
  if (args.empty()) return false;
  if (IsDbaseTablePath(ResolveTableName(args[0]))) return true;
  return (verb == "merge" || verb == "copy-structure") && args.size() > 1 && IsDbaseTablePath(ResolveTableName(args[1]));
}

void DbaseInfo(const std::string& named, std::ostream& out) {
  RefuseFolder(named);
  const std::string path = ResolveTableName(named);
  DbfTable t(path, OpenMode::SharedReadOnly, FamilyOptions(path));
  const DbfHeader& h = t.Header();
  uint32_t deleted = 0;
  // RecordCount includes the records marked as deleted, so they are counted by a pass over the
  // whole table.
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) deleted += DbfTable::Deleted(t.Record(r));
  out << "Tabelle: " << path << "\n";
  out << "Format: " << FlavourName(h.flavour) << " (Versionskennung " << Hex2(h.version) << ")"
      << (h.FoxFamily() ? ", nur lesbar" : "") << "\n";
  out << "Codepage: " << t.CodepageNumber() << "\n";
  // Level 7 headers carry the driver's name themselves; for the others it is looked up from the
  // driver byte.
  const std::string driver = h.Level7() ? h.driverName : DriverNameOfLdid(h.ldid);
  out << "Sprachtreiber: " << (driver.empty() ? "?" : driver) << " (" << Hex2(h.ldid) << ")\n";
  out << "Datensätze: " << t.RecordCount();
  if (deleted) out << " (davon " << deleted << " als gelöscht markiert)";
  out << "\n";
  out << "Satzlänge: " << h.recordLength << "\n";
  out << "Felder: " << h.fields.size() << "\n";
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const DbfField& f = h.fields[i];
    out << "  " << (i + 1) << " " << t.Cp().ToUtf8(f.name) << " " << FieldText(f) << "\n";
  }
  // The table can be open although its memo file is absent; Memo() is then null and the expected
  // file name is shown as missing.
  if (h.HasMemoFields())
    out << "Memodatei: " << (t.Memo() ? FilePart(t.Memo()->Path()) + " (Blockgröße " + std::to_string(t.Memo()->BlockSize()) + ")"
                                      : FilePart(t.MemoPath()) + " fehlt")
        << "\n";
  const IndexSet& ix = t.Indexes();
  out << "Indexe: " << ix.Indexes().size() << "\n";
  for (const DbfIndex& i : ix.Indexes()) {
    out << "  " << i.def.name << " (" << i.def.expr << ")";
    if (!i.def.forExpr.empty()) out << " FOR " << i.def.forExpr;
    if (i.def.unique) out << " eindeutig";
    if (i.def.descending) out << " absteigend";
    out << " in " << FilePart(i.file);
    if (!i.problem.empty()) out << ": nicht berechenbar (" << i.problem << ")";
    out << "\n";
  }
  for (const DbfField& f : h.fields)
    if (f.type == '+') out << "Autoinkrement-Zähler " << f.name << ": " << f.autoIncNext << "\n";
  // The verification takes the path, not this open table, so the table is closed first.
  t.Close();
  const DbaseVerification v = VerifyDbaseTable(path);
  // A table at level 0 prints no state line. For a damaged one, findings of severity 0 are left
  // out of the list.
  if (v.level == 0) return;
  out << "Zustand: beschädigt\n";
  for (const DbaseFinding& d : v.findings)
    if (d.severity > 0)
      out << "  " << FilePart(d.finding.file) << (d.finding.record ? ", Datensatz " + std::to_string(d.finding.record) : "")
          << (d.finding.field.empty() ? "" : ", Feld " + d.finding.field) << ": " << d.finding.text << "\n";
}

// Walks the records in stored order and builds each line from its fields. The return value is
// false as soon as one warning has been written.
bool DbaseDump(const std::string& named, std::ostream& out, std::ostream* warnings, const DumpOptions& options) {
  RefuseFolder(named);
  const std::string path = ResolveTableName(named);
  DbfTable t(path, OpenMode::SharedReadOnly);
  const DbfHeader& h = t.Header();
  bool complete = true;
  {
    const File f(t.Path(), File::Mode::ReadOnly);
    // Counts the whole records that fit after the header: 1050 bytes with a header of 200 and
    // records of 100 give 8. A file no longer than its header gives 0, which also keeps the
    // unsigned subtraction from wrapping.
    const uint64_t physical = f.Size() > h.headerLength ? (f.Size() - h.headerLength) / h.recordLength : 0;
    if (h.recordCount != physical && warnings) {
      *warnings << "Warnung: " << path << ": Der Tabellenkopf nennt " << h.recordCount << " Sätze, die Datei enthält "
                << physical << " ganze Sätze.\n";
      complete = false;
    }
  }
  std::unique_ptr<BlobFiles> blobFiles;
  if (!options.blobDir.empty()) blobFiles = std::make_unique<BlobFiles>(options.blobDir, path);
  std::vector<int> fields;
  std::vector<std::string> header;
  for (size_t i = 0; i < h.fields.size(); ++i) {
    // The null flags are bookkeeping of the table, not a column. DbaseLoad refuses a column of
    // that name as well.
    if (int(i) == h.nullFlagsField) continue;
    // Maps CSV column to field index. The two differ once the null flags field has been skipped,
    // so header goes by k and the table by i.
    fields.push_back(int(i));
    header.push_back(t.Cp().ToUtf8(h.fields[i].name));
  }
  out << CsvRecord(header);
  std::string line, buffer;
  // Room for 128 KiB while output starts at 64 KiB, so lines of ordinary length do not make the
  // buffer grow.
  buffer.reserve(size_t(1) << 17);
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    const uint8_t* rec = t.Record(r);
    if (DbfTable::Deleted(rec)) continue;
    line.clear();
    for (size_t k = 0; k < fields.size(); ++k) {
      if (k) line += ',';
      const int i = fields[k];
      try {
        Value v = t.FieldValue(t.Record(r), i);
        // Must come before quoting and writing, since the stored text is in the table's code page.
        if (v.kind == Value::Kind::Text) v.s = t.Cp().ToUtf8(v.s);
        // Only binary memo values go to files. Text memos and bytes held in the record itself stay
        // in the CSV.
        if (blobFiles && v.kind == Value::Kind::Bytes && IsMemoType(h.fields[size_t(i)].type, h.flavour))
          line += CsvField(blobFiles->WriteBytes(int(r), header[k], v.s));
        else
          line += CsvField(ValueText(v));
      } catch (const EDBEngineError& e) {
        // The separator is already in the line and the failed value added nothing, so carrying on
        // leaves an empty field and the later columns keep their places.
        if (!warnings) throw;
        complete = false;
        std::string what = e.what();
        // Engine messages can span several lines; a warning stays on one.
        std::replace(what.begin(), what.end(), '\n', ' ');
        *warnings << "Warnung: Datensatz " << r << ", Feld " << header[k] << ": " << what << "\n";
      }
    }
    // Same rule as in CsvRecord: a single empty column is quoted, as it would otherwise be a blank
    // line.
    if (fields.size() == 1 && line.empty()) line = "\"\"";
    buffer += line;
    buffer += "\r\n";
    if (buffer.size() >= (size_t(1) << 16)) {
      out.write(buffer.data(), std::streamsize(buffer.size()));
      buffer.clear();
    }
  }
  // Writes what is left below the 64 KiB threshold.
  out.write(buffer.data(), std::streamsize(buffer.size()));
  return complete;
}

// Reads the header row, maps its columns to fields, then converts and appends record by record.
// Fields without a column keep what BlankRecord gives them. On failure the error text is extended
// by the number of records that are in the table.
long DbaseLoad(const std::string& named, std::istream& in, const CsvOptions& csv) {
  const std::string path = ResolveTableName(named);
  CheckDbaseFamilyWrite(path, false);
  // Held by pointer so that landed can close the table before it counts.
  auto t = std::make_unique<DbfTable>(path, OpenMode::Shared, FamilyOptions(path));
  t->CheckWritable();
  // Taken before the first append; landed subtracts it from the count found afterwards.
  const uint32_t before = t->RecordCount();
  const DbfHeader& h = t->Header();
  SkipByteOrderMark(in);
  const auto header = ReadCsvRecord(in, csv.delimiter);
  // Empty input is no error and appends nothing.
  if (!header) return 0;
  std::vector<int> map;
  for (const std::string& name : *header) {
    // FromUtf8 is used only on a name the code page can hold; any other name is looked up as it
    // stands.
    const int i = h.FieldIndex(t->Cp().CanEncode(name) ? t->Cp().FromUtf8(name) : name);
    if (i < 0 || i == h.nullFlagsField) throw std::runtime_error("Spalte '" + name + "' gibt es in der Tabelle nicht");
    // Two columns for one field would let the later value overwrite the earlier one without
    // notice, so the load stops before any record is appended.
    if (std::find(map.begin(), map.end(), i) != map.end())
      throw std::runtime_error("Spalte '" + name + "': das Feld " + h.fields[size_t(i)].name + " steht schon in einer anderen Spalte");
    map.push_back(i);
  }
  // The fields of the columns, copied: a failed batch reads the header anew.
  std::vector<DbfField> columns;
  for (const int i : map) columns.push_back(h.fields[size_t(i)]);
  // line counts CSV records with the header as 1 and includes skipped blank ones. A line break
  // inside quotes does not raise it, so it can be lower than the line an editor shows.
  long n = 0, line = 1;
  auto lastBatch = std::chrono::steady_clock::now();
  // After a failure: the records that landed.
  const auto landed = [&]() -> long {
    try {
      // The table is closed and opened again so that the count comes from the file, not from the
      // state of the failed handle. With 100 records before and 130 now, 30 landed. If it cannot
      // be opened, the number of appended records is the fallback.
      t.reset();
      DbfTable again(path, OpenMode::SharedReadOnly);
      return again.RecordCount() > before ? long(again.RecordCount() - before) : 0;
    } catch (const std::exception&) {
      return n;
    }
  };
  try {
    while (auto rec = ReadCsvRecord(in, csv.delimiter)) {
      ++line;
      // A blank line is skipped when there are several columns. With one column it is a record
      // whose value is empty, which is why the dump quotes such a record.
      if (map.size() > 1 && rec->size() == 1 && (*rec)[0].empty()) continue;
      if (rec->size() != map.size())
        throw std::runtime_error("Zeile " + std::to_string(line) + ": " + std::to_string(rec->size()) + " Werte, erwartet " +
                                 std::to_string(map.size()));
      Bytes bytes = t->BlankRecord();
      for (size_t c = 0; c < map.size(); ++c) {
        const DbfField& f = columns[c];
        try {
          const Value::Kind kind = KindOf(h, f);
          std::string text = (*rec)[c];
          // Limited to the kinds that can have a fraction; in other fields points and commas are
          // left as they are.
          if (csv.decimalComma && (kind == Value::Kind::Bcd || kind == Value::Kind::Float)) text = DecimalCommaToPoint(text);
          Value v = TextValue(text, kind, f.decimals);
          if (v.kind == Value::Kind::Text) {
            // Refused here so that no character is lost or replaced in the conversion to the code
            // page.
            if (!t->Cp().CanEncode(v.s))
              throw std::runtime_error("'" + v.s + "' enthält Zeichen, die Codepage " + std::to_string(t->CodepageNumber()) +
                                       " nicht kennt");
            v.s = t->Cp().FromUtf8(v.s);
          }
          t->SetValue(bytes, map[c], v);
        } catch (const std::exception& e) {
          // Whatever went wrong with the value, an engine error included, becomes a runtime_error.
          // It therefore reaches the second handler below, which still flushes the records before
          // it.
          throw std::runtime_error("Zeile " + std::to_string(line) + ", Feld " + f.name + ": " + e.what());
        }
      }
      t->Append(std::move(bytes));
      ++n;
      // A long load ends a batch at most once a second.
      if (std::chrono::steady_clock::now() - lastBatch >= kBatchInterval) {
        // Ends the batch, so a later failure costs at most the records appended since.
        t->Flush();
        lastBatch = std::chrono::steady_clock::now();
      }
    }
    // Flushed and closed inside the try block, so an error on the last batch is also reported with
    // the number of records that landed.
    t->Flush();
    t->Close();
  } catch (const EDBEngineError& e) {
    // An engine error comes from the table itself, so no further flush is tried; the count tells
    // what is there. The error code is kept for the caller.
    throw EDBEngineError(e.Code(), AppendedThen(landed(), e.what()));
  } catch (const std::runtime_error& e) {
    // A value that does not fit: the records before it land.
    try {
      // A failure of this flush is swallowed because the message about the bad value matters more,
      // and landed reports the true number either way.
      if (t) t->Flush();
    } catch (const std::exception&) {
    }
    throw std::runtime_error(AppendedThen(landed(), e.what()));
  }
  return n;
}

// Both forms list every finding, whatever its severity, and return the level. The JSON form is one
// object on one line.
int VerifyDbaseForCli(const std::string& table, bool json, std::ostream& out) {
  const DbaseVerification v = VerifyDbaseTable(table);
  if (json) {
    out << "{\"table\":" << JsonString(table) << ",\"level\":" << v.level << ",\"verdict\":" << JsonString(VerdictOf(v.level))
        << ",\"findings\":[";
    for (size_t i = 0; i < v.findings.size(); ++i) out << (i ? "," : "") << JsonFindingOf(v.findings[i]);
    out << "]}\n";
    return v.level;
  }
  for (const DbaseFinding& d : v.findings) {
    Finding f;
    f.file = FilePart(d.finding.file);
    // Set only for a real record number, so a finding about the whole file stays without one.
    if (d.finding.record) f.record = int(d.finding.record);
    f.kind = d.kind;
    f.severity = d.severity;
    f.text = (d.finding.field.empty() ? std::string() : "Feld " + d.finding.field + ": ") + d.finding.text;
    out << FindingLine(table, f) << "\n";
  }
  out << table << ": " << VerdictOf(v.level) << "\n";
  return v.level;
}

bool RepairDbaseForCli(const std::string& table, std::ostream& out, std::ostream& err) {
  try {
    // An interrupted replacement is finished first, so that the repair works on the settled set of
    // files.
    FinishInterruptedReplace(table);
    const DbaseRepairResult r = RepairDbaseTable(table);
    out << table << ": " << r.message << "\n";
    return true;
  } catch (const std::exception& e) {
    // The exception ends here as a message and false, so a caller can go on with another table.
    err << table << ": Reparatur fehlgeschlagen: " << e.what() << "\n";
    return false;
  }
}

// Returns 0 when done, 1 when the verb is refused and 3 for a dump with warnings; errors from the
// commands pass through as exceptions. Data goes to out and messages to err, so a dump can be
// redirected. The caller guarantees the arguments: one for every verb, two for create,
// copy-structure, merge and rename.
int RunDbaseVerb(const DbaseCall& call, std::istream& in, std::ostream& out, std::ostream& err) {
  const std::string& verb = call.verb;
  const std::string table = ResolveTableName(call.args[0]);
  const std::string second = call.args.size() > 1 ? ResolveTableName(call.args[1]) : std::string();
  const auto exists = [](const std::string& p) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing name and is not replaced unasked.
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };
  // What killed writers left is finished or rolled back first.
  for (const std::string& t : {table, second})
    if (!t.empty() && IsDbaseTablePath(t)) FinishKilledDbaseWriters(t);
  NullProgress quiet;
  if (verb == "info") {
    DbaseInfo(table, out);
  } else if (verb == "dump") {
    // Always run with warnings, so damage costs single values rather than the whole dump.
    const bool complete = DbaseDump(table, out, &err, {.blobDir = call.blobDir});
    out.flush();
    if (!complete) return 3;
  } else if (verb == "create") {
    if (!call.replace && exists(table)) {
      err << "Fehler: Die Tabelle " << table << " existiert bereits; sie wird nur mit --replace ersetzt (mit allen ihren Dateien).\n";
      return 1;
    }
    CreateDbaseTable(table, call.args[1]);
  } else if (verb == "load") {
    const long n = DbaseLoad(table, in, call.csv);
    err << n << (n == 1 ? " Datensatz angefügt\n" : " Datensätze angefügt\n");
  } else if (verb == "reorg") {
    std::string kept;
    // The callback is asked when a table already holds the name the reorganisation needs. It notes
    // that name for the message below and agrees only with --replace.
    if (!ReorgDbaseTable(table, quiet, [&](const std::string& twin) {
          kept = twin;
          return call.replace;
        })) {
      err << "Fehler: Die Tabelle " << kept
          << " existiert bereits und stammt nicht von einer unterbrochenen Reorganisation; sie wird nur mit --replace ersetzt (mit allen ihren Dateien).\n";
      return 1;
    }
    err << "fertig\n";
  } else if (verb == "copy-structure") {
    // Checked before the existence test, because with --replace the source itself would be
    // replaced.
    if (SameTableName(table, second)) {
      err << "Fehler: Quelle und Ziel sind dieselbe Tabelle: " << second << "\n";
      return 1;
    }
    if (!call.replace && exists(second)) {
      err << "Fehler: Die Tabelle " << second << " existiert bereits; sie wird nur mit --replace ersetzt (mit allen ihren Dateien).\n";
      return 1;
    }
    // Only the source's format matters here: a dBase source is copied directly, any other goes
    // through two TTable components.
    if (IsDbaseTablePath(table)) {
      CopyDbaseStructure(table, second);
    } else {
      // A Paradox table's structure in dBase types (TTable maps them and
      // refuses a type dBase cannot hold).
      TTable t1("Table1"), t2("Table2");
      CopyStructure(t1, t2, table, second, quiet);
    }
    err << "fertig\n";
  } else if (verb == "merge") {
    // The target is settled before the merge reads and changes it.
    FinishInterruptedReplace(second);
    const uint32_t total = MergeWithDbase(table, second, quiet);
    err << "fertig ->" << total << " Datensätze enthalten\n";
  } else if (verb == "rename") {
    // A bare name is taken in the table's folder.
    const std::string target = call.args[1].find('/') == std::string::npos ? DirPart(table) + call.args[1] : call.args[1];
    RenameDbaseTable(table, target);
  } else if (verb == "empty") {
    EmptyDbaseTable(table);
  } else if (verb == "reindex") {
    ReindexDbaseTable(table, "kwt-cli repair");
    err << "Indexe aufgebaut\n";
  } else if (verb == "pack") {
    const PackResult r = PackDbaseTable(table, "kwt-cli repair");
    err << "Tabelle gepackt (" << r.removed << (r.removed == 1 ? " gelöschter Satz entfernt, " : " gelöschte Sätze entfernt, ")
        << r.kept << " behalten)\n";
  } else if (verb == "delete") {
    DeleteDbaseTable(table);
  } else {
    err << "Fehler: kwt-cli " << verb << " nimmt keine dBase-Tabelle.\n";
    return 1;
  }
  // Pushes the buffered output out before success is returned.
  out.flush();
  return 0;
}

}  // namespace kwt::cli
