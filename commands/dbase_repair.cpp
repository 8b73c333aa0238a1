/*
 * Checks a dBase table family and rebuilds it from the records that can still be decoded. The
 * findings of the check get a kind and a severity and open the repair log. The repair sorts the
 * records of the file into kept and problem ones, writes the new family and the problem table into
 * a dated folder beside the table, and swaps the new family in last. The old table stays open
 * exclusively until that swap is done, because header, indexes and memos are read through it all
 * the way. An exception after the folder is made removes the folder again.
 */
#include "commands/dbase_repair.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

#include <unistd.h>

#include "commands/dbase_table_ops.h"
#include "engine/io/path.h"
#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbf_field_codec.h"
#include "engine/dbase/dbf_table.h"
#include "engine/dbase/language_driver.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"

namespace kwt {

using namespace dbase;
namespace fs = std::filesystem;

namespace {

constexpr char kRepairFolder[] = "KWT-Reparatur";
constexpr char kProblemTable[] = "PROBLEM.DBF";
constexpr char kRepairLog[] = "Reparaturprotokoll.txt";
constexpr char kNewFamily[] = "Neu";
// RepairDbaseTable fills these fields by position, 0 to 3, and cuts FELD and GRUND to 32 and 254
// bytes, so the list and those calls have to change together.
constexpr char kProblemFields[] = "SATZ:N10, FELD:C32, GRUND:C254, DATEN:M";


// The dot is looked for in the file name alone, so one in a folder name does not count. Case is
// kept: "kunden.dbf" gives "dbf", and a name without a dot gives an empty string.
std::string Ext(const std::string& path) {
  const std::string name = FilePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool IsIndexFile(const std::string& path) {
  const std::string e = UpperExtension(path);
  return e == "MDX" || e == "NDX" || e == "CDX";
}

// "KWT-Reparatur/<table file name>-<yyyymmdd-hhmmss>[-n]/" beside the table, made.
std::string MakeRepairFolder(const std::string& db) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = DirPart(db) + kRepairFolder + "/" + FilePart(db) + "-" + stamp;
  fs::create_directories(DirPart(db) + kRepairFolder);
  // create_directory returns false without an error when the folder exists already. A second
  // repair in the same second therefore moves on to "-2", while a real error ends the loop through
  // Fail.
  for (int n = 1;; ++n) {
    const std::string folder = n == 1 ? base : base + "-" + std::to_string(n);
    std::error_code ec;
    if (fs::create_directory(folder, ec)) return folder + "/";
    if (ec) Fail(dbierr::kOsError, folder, "Der Reparaturordner kann nicht angelegt werden: " + ec.message());
  }
}

void CopyWhole(const std::string& from, const std::string& to) {
  const File in(from, File::Mode::ReadOnly);
  File out(to, File::Mode::CreateNew);
  Bytes buf(size_t(1) << 20);
  for (uint64_t at = 0, size = in.Size(); at < size;) {
    // Shrinking a vector leaves its capacity alone, so the capacity serves as the chunk size: with
    // 1 MiB, a file of 2.5 MiB goes over in pieces of 1, 1 and 0.5 MiB.
    buf.resize(size_t(std::min<uint64_t>(buf.capacity(), size - at)));
    in.ReadExact(at, buf);
    out.WriteExact(at, buf);
    at += buf.size();
  }
  out.Sync();
}

void WriteNew(const std::string& path, const Bytes& image) {
  File f(path, File::Mode::CreateNew);
  f.WriteExact(0, image);
  f.Sync();
}

// A record that goes into the problem table.
struct Problem {
  // Counted from 1 in the old file; a torn tail gets the number after the last whole record.
  uint32_t recno = 0;
  // Empty when the record fails as a whole, by its deletion flag or its length, and not by one
  // field.
  std::string field;
  std::string reason;
  // The bytes as they stood in the file, deletion flag included.
  std::string bytes;
};

// A record that stays, its memo references blank, and its memos.
struct Kept {
  Bytes rec;
  // Field index and content. The contents wait here until the new memo file exists and can give
  // them block numbers.
  std::vector<std::pair<int, std::string>> memos;
};

// The log is written one entry per line, so a message with line breaks has to be flattened first.
std::string OneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

}  // namespace

DbaseVerification VerifyDbaseTable(const std::string& path) {
  DbaseVerification v;
  const DbfOpenOptions options = FamilyOptions(path);
  for (DbfFinding& f : CheckDbfFamily(path, options)) {
    DbaseFinding d;
    // The class of a finding hangs on the German wording of its text, here and for
    // "Produktionsindex" below. Whoever rewords those messages in the check has to change these
    // searches too.
    const bool eof = f.text.find("Dateiende") != std::string::npos;
    // Tested before the end-of-file case, so a finding on an index file that also speaks of
    // "Dateiende" remains an index finding.
    if (IsIndexFile(f.file)) {
      d.kind = "Index";
      d.severity = f.severity == DbfFinding::Severity::Error ? 1 : 0;
    } else if (eof) {
      d.kind = "Dateiende";
      d.severity = f.severity == DbfFinding::Severity::Error ? 2 : 0;
    } else {
      // Record number 0 means that the finding concerns the table and not a single record.
      d.kind = UpperExtension(f.file) == "DBF" ? (f.record ? "Datensatz" : "Tabelle") : "Memo";
      d.severity = f.severity == DbfFinding::Severity::Error ? 2 : 0;
    }
    // A production index flag without its .MDX: the index is lost, the
    // records are not.
    if (f.text.find("Produktionsindex") != std::string::npos) {
      // This overrides the branches above: such a finding may name the .DBF, which would otherwise
      // make it damage of the table with severity 2.
      d.kind = "Index";
      d.severity = 1;
    }
    // Moving empties f, so every test on its text and file has to come before this.
    d.finding = std::move(f);
    v.level = std::max(v.level, d.severity);
    v.findings.push_back(std::move(d));
  }
  return v;
}

DbaseRepairResult RepairDbaseTable(const std::string& path) {
  const std::string real = CheckDbaseFamilyWrite(path, false);
  // The findings only feed the log. They do not decide whether to repair, so a table without
  // findings is rebuilt just the same.
  const DbaseVerification verification = VerifyDbaseTable(real);
  // Held exclusively until the new family has taken the table's place.
  DbfTable t(real, OpenMode::Exclusive, FamilyOptions(real));
  const DbfHeader& h = t.Header();
  if (h.FoxFamily()) Fail(dbierr::kNotSupported, real, "FoxPro-Tabellen werden nur gelesen, nicht repariert.");
  const IndexSet& indexes = t.Indexes();
  // Lost definitions are no obstacle, the new table simply gets no index. Definitions that are
  // readable but cannot be written again stop the repair here, before a folder is made.
  const bool indexesLost = indexes.MdxMissing() || !indexes.FileProblems().empty();
  if (!indexesLost)
    if (const std::string p = indexes.WriteProblem(); !p.empty())
      Fail(dbierr::kNotSupported, real, "Die Indexe der Tabelle können nicht neu aufgebaut werden: " + p);
  const TableFamily fam = FindFamily(real);

  // Room for the backup and the new family.
  uint64_t familyBytes = 0;
  for (const std::string& m : fam.All()) {
    std::error_code ec;
    const uint64_t n = fs::file_size(m, ec);
    if (!ec) familyBytes += n;
  }
  {
    std::error_code ec;
    // DirPart is empty for a bare file name, which means the current folder. When the query itself
    // fails, the check is skipped and a full disk shows up as a write error later.
    const fs::space_info space = fs::space(DirPart(real).empty() ? "." : DirPart(real), ec);
    // One family's size for the backup, one for the new family, and 1 MiB to spare: a family of 10
    // MiB needs 21 MiB free.
    if (!ec && space.available < 2 * familyBytes + (uint64_t(1) << 20))
      Fail(dbierr::kOsError, real,
           "Auf dem Datenträger ist nicht genug Speicherplatz für die Reparatur: sie braucht etwa " +
               std::to_string((2 * familyBytes >> 20) + 1) + " MiB, frei sind " + std::to_string(space.available >> 20) +
               " MiB.");
  }

  DbaseRepairResult result;
  // Made just before the try block, so that whatever fails from here on removes it.
  result.folder = MakeRepairFolder(real);
  try {
    std::vector<std::string> log;
    log.push_back("Reparatur der Tabelle " + real);
    for (const DbaseFinding& f : verification.findings)
      log.push_back("Befund: " + FilePart(f.finding.file) + (f.finding.record ? ", Datensatz " + std::to_string(f.finding.record) : "") +
                    (f.finding.field.empty() ? "" : ", Feld " + f.finding.field) + ": " + OneLine(f.finding.text));

    // 1. The backup of every member.
    std::vector<std::string> taken;
    for (const std::string& m : fam.All()) {
      std::string name = "Backup." + Ext(m);
      // Names are compared in upper case, so "Backup.ndx" and "Backup.NDX" never both arise; they
      // would be one file on a volume that ignores case. Two .NDX members become Backup.NDX and
      // Backup2.NDX.
      const auto upper = [](std::string s) {
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
      };
      for (int n = 2; std::find(taken.begin(), taken.end(), upper(name)) != taken.end(); ++n)
        name = "Backup" + std::to_string(n) + "." + Ext(m);
      taken.push_back(upper(name));
      CopyWhole(m, result.folder + name);
    }

    // 2. Every record the file holds (also behind the header's count).
    const File file(real, File::Mode::ReadOnly);
    const uint64_t size = file.Size();
    const uint64_t data = size > h.headerLength ? size - h.headerLength : 0;
    // The file's length decides, not the header's count. With a header of 161 bytes, records of 50
    // and a file of 662, data is 501: 10 whole records and a rest of 1 byte, the end-of-file
    // marker.
    const uint32_t physical = uint32_t(std::min<uint64_t>(data / h.recordLength, UINT32_MAX));
    std::vector<Kept> kept;
    std::vector<Problem> problems;
    // The number of records that must end up in kept or problems. A torn tail adds one, an
    // end-of-file slot takes one away, and the total is compared before the swap.
    uint32_t candidates = physical;
    {
      // A torn last record (not the end-of-file markers).
      const size_t rest = size_t(data % h.recordLength);
      Bytes tail(rest);
      if (rest) file.ReadExact(h.headerLength + uint64_t(physical) * h.recordLength, tail);
      // An empty tail gives false here, and so does one of nothing but markers. One other byte is
      // enough to make it a torn record whose bytes are saved.
      if (std::any_of(tail.begin(), tail.end(), [](uint8_t b) { return b != kEofMarker; })) {
        problems.push_back({physical + 1, {}, "Der Satz ist unvollständig (" + std::to_string(rest) + " von " +
                                                  std::to_string(h.recordLength) + " Bytes).",
                            std::string(tail.begin(), tail.end())});
        ++candidates;
      }
    }
    if (h.recordCount > physical)
      log.push_back("Der Tabellenkopf nannte " + std::to_string(h.recordCount) + " Sätze; die Datei enthält " +
                    std::to_string(physical) + " ganze Sätze, die übrigen " + std::to_string(h.recordCount - physical) +
                    " gibt es nicht.");
    Bytes rec(h.recordLength);
    for (uint32_t r = 1; r <= physical; ++r) {
      file.ReadExact(h.RecordOffset(r), rec);
      // Only slots behind the header's count can pass as padding. The same bytes inside the count
      // are a record with a bad flag and go to the problem table.
      if (r > h.recordCount && rec[0] == kEofMarker &&
          std::all_of(rec.begin() + 1, rec.end(), [](uint8_t b) { return b == kEofMarker || b == 0; })) {
        --candidates;  // the end of the file, not a record
        continue;
      }
      const std::string raw(rec.begin(), rec.end());
      // Records marked as deleted are intact and stay in the table, still marked.
      if (rec[0] != kActiveFlag && rec[0] != kDeletedFlag) {
        problems.push_back({r, {}, "Das Löschkennzeichen ist weder ' ' noch '*'.", raw});
        continue;
      }
      Kept k;
      k.rec = rec;
      std::string bad, badField;
      // Stops at the first field that cannot be decoded; the problem table names that one field
      // for the record.
      for (size_t i = 0; i < h.fields.size() && bad.empty(); ++i) {
        const DbfField& f = h.fields[i];
        if (int(i) == h.nullFlagsField) continue;
        if (!IsMemoType(f.type, h.flavour)) {
          try {
            // Only a test: the value is thrown away, and the kept record carries the original
            // bytes.
            DecodeValue(h, int(i), rec.data());
          } catch (const EDBEngineError& e) {
            bad = OneLine(e.what());
            badField = f.name;
          }
          continue;
        }
        std::string lost;
        try {
          // Block 0 means that the field has no memo, so nothing is read and nothing counts as
          // lost.
          const uint32_t block = DecodeMemoRef(h, int(i), rec.data());
          if (block != 0) {
            if (!t.Memo()) lost = "die Memodatei fehlt";
            else if (std::string p = t.Memo()->Problem(block); !p.empty()) lost = "Block " + std::to_string(block) + ": " + p;
            else k.memos.emplace_back(int(i), t.ReadMemo(rec.data(), int(i)));
          }
        } catch (const EDBEngineError& e) {
          // Unlike a bad plain field, an unreadable memo does not condemn the record; it costs
          // only the memo.
          lost = OneLine(e.what());
        }
        // Cleared even when the memo was read, since old block numbers mean nothing in the new
        // memo file. Only k.rec changes; rec keeps the old references for reading the next memo.
        EncodeMemoRef(h, int(i), 0, k.rec.data());
        if (!lost.empty()) {
          ++result.memosLost;
          log.push_back("Datensatz " + std::to_string(r) + ", Feld " + f.name + ": das Memo ist nicht lesbar und bleibt leer (" +
                        lost + ").");
        }
      }
      if (!bad.empty()) {
        problems.push_back({r, badField, bad, raw});
        continue;
      }
      kept.push_back(std::move(k));
    }

    // 3. The new family, in a folder of its own below the repair folder.
    const std::string newDir = result.folder + kNewFamily + "/";
    fs::create_directory(newDir);
    const std::string newDb = newDir + FilePart(real);
    // A copy of the old header keeps the field layout, so the kept record bytes fit without
    // conversion.
    DbfHeader nh = h;
    nh.recordCount = uint32_t(kept.size());
    StampToday(nh);
    if (indexesLost && nh.ProductionIndexFlag()) {
      // The table's flag and the marks on its fields both point to an .MDX that will not be
      // written, so they go together.
      nh.tableFlags &= uint8_t(~kProductionIndexFlag);
      for (DbfField& f : nh.fields) f.productionTag = false;
      log.push_back("Der Produktionsindex ist verloren (" +
                    (indexes.FileProblems().empty() ? std::string("die .MDX fehlt") : OneLine(indexes.FileProblems().front())) +
                    "); die Tabelle hat nun keinen. Seine Tags müssen neu angelegt werden.");
    }
    if (nh.HasMemoFields()) {
      const MemoKind kind = t.Memo() ? t.Memo()->Kind() : nh.Memo();
      // The old memo file gives kind, block size and name. If it is missing, the header's kind and
      // blocks of 512 bytes are used, and the new file is made even when no memo is left.
      const uint32_t blockSize = t.Memo() ? t.Memo()->BlockSize() : 512;
      const std::string memoPath = newDir + FilePart(t.Memo() ? t.Memo()->Path() : t.MemoPath());
      std::string stem = FilePart(real);
      stem = stem.substr(0, stem.rfind('.'));
      WriteNew(memoPath, MemoFile::NewFileImage(kind, blockSize, stem));
      auto memo = MemoFile::Open(memoPath, kind, true);
      for (Kept& k : kept)
        for (const auto& [i, content] : k.memos) {
          if (content.empty()) continue;
          const uint32_t block = memo->Append(content, nh.fields[size_t(i)].type == 'M' ? kMemoText : kMemoPicture);
          // The new block number goes into the kept record, so the memos have to be written before
          // the table image and the index entries are built from these records.
          EncodeMemoRef(nh, i, block, k.rec.data());
        }
      memo->WriteHeader();
      memo->file().Sync();
    }
    {
      Bytes image = EncodeDbfHeader(nh);
      image.reserve(image.size() + kept.size() * h.recordLength + 1);
      for (const Kept& k : kept) image.insert(image.end(), k.rec.begin(), k.rec.end());
      image.push_back(kEofMarker);
      WriteNew(newDb, image);
    }
    if (!indexesLost && !indexes.Empty()) {
      // Records are numbered anew by position: if 1, 2 and 4 are kept, the old 4 becomes 3. Old
      // index entries would point to wrong records, so all are computed afresh.
      const auto entries = indexes.ComputeEntries([&](const std::function<void(uint32_t, const uint8_t*)>& each) {
        for (size_t i = 0; i < kept.size(); ++i) each(uint32_t(i + 1), kept[i].rec.data());
      });
      for (const auto& [ipath, image] : indexes.Images(entries)) WriteNew(newDir + FilePart(ipath), image);
    }
    SyncFolderOf(newDb);

    // 4. The records that cannot be read, and the log.
    if (!problems.empty()) {
      const std::vector<NewField> fields = ParseFieldList(kProblemFields, Flavour::DBase4);
      DbfCreateOptions o;
      // With the table's own language driver the problem table shows the raw bytes in the same
      // code page; 0x57 is the fallback when the header names none.
      o.ldid = h.ldid && !h.FoxFamily() ? h.ldid : 0x57;
      CreateDbfTable(result.folder + kProblemTable, fields, o);
      DbfTable p(result.folder + kProblemTable, OpenMode::Exclusive);
      // Text that the code page cannot express is stored as its UTF-8 bytes.
      const auto text = [&](const std::string& utf8) {
        return p.Cp().CanEncode(utf8) ? p.Cp().FromUtf8(utf8) : utf8;
      };
      for (const Problem& pr : problems) {
        Bytes r = p.BlankRecord();
        p.SetValue(r, 0, Value::Int(pr.recno));
        p.SetValue(r, 1, Value::Text(text(pr.field).substr(0, 32)));
        p.SetValue(r, 2, Value::Text(text(pr.reason).substr(0, 254)));
        p.SetValue(r, 3, Value::RawBytes(pr.bytes));
        p.Append(std::move(r));
        // The log holds the whole reason, even where GRUND had to be cut.
        log.push_back("Datensatz " + std::to_string(pr.recno) + (pr.field.empty() ? "" : ", Feld " + pr.field) +
                      ": nicht lesbar, nach " + kProblemTable + " (" + pr.reason + ")");
      }
      p.Flush();
      p.Close();
    }
    result.kept = uint32_t(kept.size());
    // For example, 10 whole slots with one end-of-file slot and a torn tail give 10 candidates; 8
    // kept and 2 problems then add up.
    result.problems = uint32_t(problems.size());
    // Every record found is placed, or nothing changes.
    if (uint64_t(result.kept) + result.problems != candidates)
      Fail(dbierr::kCorruptData, real,
           "Die Reparatur hat nicht jeden Satz untergebracht (" + std::to_string(candidates) + " gefunden, " +
               std::to_string(result.kept) + " übernommen, " + std::to_string(result.problems) + " in " + kProblemTable + ").");
    log.push_back(std::to_string(result.kept) + " Datensätze übernommen, " + std::to_string(result.problems) + " in " +
                  kProblemTable + ", " + std::to_string(result.memosLost) + " Memos verloren.");
    {
      // Written before the swap, so a log that cannot be written still cancels the repair.
      std::string text;
      for (const std::string& line : log) text += line + "\n";
      WriteNew(result.folder + kRepairLog, Bytes(text.begin(), text.end()));
    }
    SyncFolderOf(result.folder + kRepairLog);

    // 5. The new family takes the table's place.
    ReplaceByFamily(real, newDb, {});
    // Closed only after the swap, so no other program can open the old table in between.
    t.Close();
    ::rmdir((result.folder + kNewFamily).c_str());  // empty now; stays if not
  } catch (...) {
    // Errors of the removal end in ec, so the caller sees the exception that stopped the repair.
    std::error_code ec;
    fs::remove_all(result.folder, ec);
    throw;
  }
  result.message = "Tabelle repariert: " + std::to_string(result.kept) + " Datensätze übernommen, " +
                   std::to_string(result.problems) + " nach " + kProblemTable + ", " + std::to_string(result.memosLost) +
                   " Memos verloren\nReparaturordner: " + result.folder;
  return result;
}

}  // namespace kwt
