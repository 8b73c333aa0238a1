// Killed and full-disk runs leave a sound table. Each writing command of the
// case table runs once undisturbed under the fault shim (fault_shim.c),
// which counts its write events (writes, truncations, renames, removals,
// creations of files); then, on a fresh copy for each point:
//
//   Kill:     the run is killed (SIGKILL) before event N, for every N of the
//             run (a sample in the sanitizer build);
//   FullDisk: from event N on the disk is full (ENOSPC for whatever would
//             need new space), for a sample of N.
//
// and afterwards
//   (a) Kill only: one kwt-cli command (info) must work on the table: it
//       finishes or rolls back what the killed run left;
//   (b) kwt-cli verify says the table is sound;
//   (c) pxlib reads it with the record count and the values of our engine,
//       and its auto-increment counter is not below any number in it (not
//       for the dBase cases, which pxlib does not read);
//   (d) the table holds an acceptable state: exactly the one before or after
//       the command (pack, reindex and copy-structure: also the .DB and .MB
//       bytes of that side; the grid edit), the original records plus the
//       first k new ones in their order (load, merge; on a full disk, load
//       must say k in its message), or a part of the original records
//       (empty); the header's count and counter agree (via (c) and info);
//       for a dBase table the .DBF and .DBT bytes stand for the .DB and .MB;
//   (e) no *.kwt-* file is left below the case's folder (after (a); on a full
//       disk: after the failed command itself);
//   (f) a following kwt-cli load of one row works, adds exactly one record,
//       and verify still says sound.
// A full-disk run must end with exit code 0 (nothing more needed space) or
// with 1 and a German message that names the full disk.
//
// Every failing point is reported with the call it was (from the trace of
// the undisturbed run) and what was found. KWT_SAFETY_POINTS sets how many
// points of each run are tried ("all", or a number spread evenly over the
// run); without it, the normal build tries every kill point and 12
// full-disk points, the sanitizer build 6 and 3.
//
// FullTmpfs runs the same commands on a small tmpfs that is full but for a
// few pages (0 to 256 KiB free; the system's own ENOSPC and short writes, no
// shim), where the test process may mount one in a mount namespace of its
// own (root, as here and in CI); elsewhere it is skipped. The disk is freed
// before (b) to (f).
//
// ShimSeesWhatStraceSees checks the shim itself: for each case it must
// count as many write events as strace sees write system calls on files, so
// that no way of writing escapes the kill points.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/csv.h"
#include "engine/ascii.h"
#include "engine/dataset/ttable.h"
#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_table.h"
#include "engine/io/file_io.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/table.h"
#include "tests/interop/engine_canonical.h"
#include "tests/interop/pxlib_peer.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"

namespace kwt::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(KWT_BIN_DIR) + "/kwt-cli";
const std::string kGridEdit = KWT_GRID_EDIT;
const std::string kShim = KWT_FAULT_SHIM;
constexpr char kRepairFolder[] = "KWT-Reparatur";

constexpr char kCustomer[] = "pdxreader/CUSTOMER.DB";  // keyed on an auto-increment field, .X06, .MB
constexpr char kNoIndex[] = "paradox-reader-cs/testtabnoindex.DB";  // unkeyed, auto-increment
constexpr char kBde[] = "lazarus-paradox/BdeTest/Test.DB";  // keyed on Alpha, .MB

// The sanitizer build (GCC says so with __SANITIZE_ADDRESS__, clang with
// __has_feature) tries a sample of the points.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// --- the cases ------------------------------------------------------------------

// What a table may hold after a disturbed run.
enum class Expect {
  BeforeOrAfter,      // records and info exactly as before or as after
  SwapBeforeOrAfter,  // the same, and the .DB/.MB bytes of that side
  AppendedPrefix,     // the original records, then the first k new ones
  Subset,             // some of the original records
};

struct CaseFiles {
  fs::path table;
  ProgramRun run;
  // One row for (f), for the table's structure before and after the command.
  std::string nextCsvBefore, nextCsvAfter;
};

struct KillCase {
  const char* name;
  Expect expect;
  bool countInMessage;  // the command's failure message says how many records it appended
  // Fills `dir` (empty) with the case's tables and input.
  std::function<CaseFiles(const fs::path& dir)> setup;
};

std::string CustomerRows(int n, const std::string& prefix) {
  std::string csv = "FirstName,LastName,EMail,Street,City,State/Prov,Zip/Postal Code,Comments,DateEntered\r\n";
  const char* cities[] = {"Bonn", "Köln", "Aachen", "Zülpich", "Essen"};
  for (int i = 0; i < n; ++i) {
    const std::string note = i % 7 == 0 ? "Lange Notiz " + std::to_string(i) + ": " + std::string(150, char('a' + i % 26))
                                        : i % 3 == 0 ? "" : "Notiz " + std::to_string(i);
    csv += prefix + std::to_string(i) + ",Nach" + std::to_string(i) + ",p" + std::to_string(i) + "@example.org,Weg " +
           std::to_string(i) + "," + cities[i % 5] + ",NW," + std::to_string(50000 + i) + "," + note + ",2024-" +
           (i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-15\r\n";
  }
  return csv;
}

CaseFiles InFolder(const fs::path& dir, const char* rel) {
  fs::create_directories(dir / "daten");
  fs::create_directories(dir / "ablage");
  CaseFiles s;
  s.table = CopyTable(rel, dir / "daten");
  return s;
}

ProgramRun Cli(std::vector<std::string> args, std::string in = "") {
  args.insert(args.begin(), kCli);
  return {args, {}, {}, in};
}

// Deletes records 2, 4, 6 ... through the dataset layer.
void DeleteEverySecond(const fs::path& table) {
  TTable t("Table1");
  t.SetTableName(table.string());
  t.Open();
  t.First();
  while (!t.Eof()) {
    t.Next();
    if (!t.Eof()) {
      t.Delete();
      // Each deletion lands on its own: the blocks and the free list come
      // out the same however fast the build runs (syncs follow the clock).
      t.Handle()->Flush();
    }
  }
  t.Close();
}

constexpr char kNextCustomer[] = "FirstName,LastName,City\r\nNach,Kill,Bonn\r\n";

// A dBase IV table of our own: `records` records with memos (every fifth
// one long enough for several blocks), a production index of two tags,
// every `deleteEvery`-th record marked deleted (0: none).
CaseFiles DbaseInFolder(const fs::path& dir, int records, int deleteEvery) {
  fs::create_directories(dir / "daten");
  fs::create_directories(dir / "ablage");
  CaseFiles s;
  s.table = dir / "daten/KUNDEN.DBF";
  dbase::DbfCreateOptions o;
  o.tags = {{"NAME", "UPPER(NAME)", "", false, false, 'C', 0}, {"NR", "NR", "", false, true, 'N', 0}};
  dbase::CreateDbfTable(s.table.string(), dbase::ParseFieldList("NR:N6, NAME:C20, NOTIZ:M", dbase::Flavour::DBase4), o);
  dbase::DbfTable t(s.table.string(), OpenMode::Shared);
  for (int i = 1; i <= records; ++i) {
    Bytes rec = t.BlankRecord();
    t.SetValue(rec, 0, Value::Int(i));
    t.SetValue(rec, 1, Value::Text("Kunde " + std::to_string(i)));
    t.SetValue(rec, 2, Value::Text(i % 5 == 0 ? std::string(1200, char('a' + i % 26)) : "Notiz " + std::to_string(i)));
    t.Append(std::move(rec));
  }
  for (int i = deleteEvery; deleteEvery > 0 && i <= records; i += deleteEvery) t.SetDeleted(uint32_t(i), true);
  t.Flush();
  t.Close();
  s.nextCsvBefore = s.nextCsvAfter = "NR,NAME,NOTIZ\r\n999,Nach Kill,n\r\n";
  return s;
}

const KillCase kCases[] = {
    {"load_keyed", Expect::AppendedPrefix, true,
     [](const fs::path& dir) {
       CaseFiles s = InFolder(dir, kCustomer);
       WriteFile(dir / "ablage/neu.csv", CustomerRows(300, "Vor"));
       s.run = Cli({"load", s.table}, dir / "ablage/neu.csv");
       s.nextCsvBefore = s.nextCsvAfter = kNextCustomer;
       return s;
     }},
    {"load_unkeyed_autoinc", Expect::AppendedPrefix, true,
     [](const fs::path& dir) {
       CaseFiles s = InFolder(dir, kNoIndex);
       std::string csv = "ALPHA,NUMBER,SHORT,DATE,LOGICAL\r\n";
       for (int i = 0; i < 300; ++i)
         csv += "R" + std::to_string(i) + "," + std::to_string(i) + ".5," + std::to_string(i - 150) + ",2020-0" +
                std::to_string(1 + i % 9) + "-0" + std::to_string(1 + i % 9) + "," + (i % 2 ? "true" : "false") + "\r\n";
       WriteFile(dir / "ablage/neu.csv", csv);
       s.run = Cli({"load", s.table}, dir / "ablage/neu.csv");
       s.nextCsvBefore = s.nextCsvAfter = "ALPHA\r\nNK\r\n";
       return s;
     }},
    {"merge", Expect::AppendedPrefix, false,
     [](const fs::path& dir) {
       CaseFiles s = InFolder(dir, kCustomer);
       const fs::path second = dir / "ablage/Zweite.DB";
       std::string csv = "FirstName,LastName,City,Comments\r\n";
       for (int i = 0; i < 200; ++i)
         csv += "Zweit" + std::to_string(i) + ",Z" + std::to_string(i) + ",Bonn," +
                (i % 9 == 0 ? std::string(120, 'm') : "kurz") + "\r\n";
       Make(second, "FirstName:A51, LastName:A50, City:A15, Comments:M100", csv);
       s.run = Cli({"merge", s.table, second});
       s.nextCsvBefore = s.nextCsvAfter = kNextCustomer;
       return s;
     }},
    {"empty", Expect::Subset, false,
     [](const fs::path& dir) {
       CaseFiles s = InFolder(dir, kCustomer);
       s.run = Cli({"empty", s.table});
       s.nextCsvBefore = s.nextCsvAfter = kNextCustomer;
       return s;
     }},
    // Half of the records deleted first, so that packing moves records
    // between blocks and the old indexes no longer fit the new .DB.
    {"pack", Expect::SwapBeforeOrAfter, false,
     [](const fs::path& dir) {
       CaseFiles s = InFolder(dir, kCustomer);
       DeleteEverySecond(s.table);
       s.run = Cli({"pack", s.table});
       s.nextCsvBefore = s.nextCsvAfter = kNextCustomer;
       return s;
     }},
    {"reindex", Expect::SwapBeforeOrAfter, false,
     [](const fs::path& dir) {
       CaseFiles s = InFolder(dir, kCustomer);
       s.run = Cli({"reindex", s.table});
       s.nextCsvBefore = s.nextCsvAfter = kNextCustomer;
       return s;
     }},
    // The structure of CUSTOMER onto an existing Test.DB with records and memos.
    {"copy_structure", Expect::SwapBeforeOrAfter, false,
     [](const fs::path& dir) {
       CaseFiles s = InFolder(dir, kBde);
       const fs::path source = CopyTable(kCustomer, dir / "ablage");
       s.run = Cli({"copy-structure", "--replace", source, s.table});
       s.nextCsvBefore = "Char\r\nNachKill\r\n";
       s.nextCsvAfter = kNextCustomer;
       return s;
     }},
    // The repair of a sound table (the records stay as they are): a failed
    // run takes its repair folder with it (CheckFullDiskRun).
    {"repair", Expect::BeforeOrAfter, false,
     [](const fs::path& dir) {
       CaseFiles s = InFolder(dir, kCustomer);
       s.run = Cli({"repair", s.table});
       s.nextCsvBefore = s.nextCsvAfter = kNextCustomer;
       return s;
     }},
    // dBase tables (.DBF with .DBT and an .MDX of two tags).
    {"load_dbase", Expect::AppendedPrefix, true,
     [](const fs::path& dir) {
       CaseFiles s = DbaseInFolder(dir, 20, 0);
       std::string csv = "NR,NAME,NOTIZ\r\n";
       for (int i = 0; i < 300; ++i)
         csv += std::to_string(1000 + i) + ",Neu " + std::to_string(i) + "," + (i % 7 == 0 ? std::string(700, 'n') : "k") + "\r\n";
       WriteFile(dir / "ablage/neu.csv", csv);
       s.run = Cli({"load", s.table}, dir / "ablage/neu.csv");
       return s;
     }},
    {"pack_dbase", Expect::SwapBeforeOrAfter, false,
     [](const fs::path& dir) {
       CaseFiles s = DbaseInFolder(dir, 60, 2);
       s.run = Cli({"pack", s.table});
       return s;
     }},
    {"reindex_dbase", Expect::SwapBeforeOrAfter, false,
     [](const fs::path& dir) {
       CaseFiles s = DbaseInFolder(dir, 60, 0);
       s.run = Cli({"reindex", s.table});
       return s;
     }},
    {"reorg_dbase", Expect::BeforeOrAfter, false,
     [](const fs::path& dir) {
       CaseFiles s = DbaseInFolder(dir, 60, 3);
       s.run = Cli({"reorg", s.table});
       return s;
     }},
    {"repair_dbase", Expect::BeforeOrAfter, false,
     [](const fs::path& dir) {
       CaseFiles s = DbaseInFolder(dir, 60, 0);
       s.run = Cli({"repair", s.table});
       return s;
     }},
    // The grid's post of a key change that moves record 3 to another block.
    {"grid_edit", Expect::BeforeOrAfter, false,
     [](const fs::path& dir) {
       CaseFiles s = InFolder(dir, kBde);
       s.run = {{kGridEdit, s.table, "3", "Char", "Zzzz"}, {}, {}, ""};
       s.nextCsvBefore = s.nextCsvAfter = "Char\r\nNachKill\r\n";
       return s;
     }},
};

// --- running ----------------------------------------------------------------------

ProgramResult RunCli(std::vector<std::string> args, const std::string& in = "") {
  ProgramRun run = Cli(std::move(args), in);
  run.unset = {"LD_PRELOAD", "KWT_FAULT_AT", "KWT_FAULT_MODE", "KWT_FAULT_COUNT", "KWT_FAULT_TRACE", "KWT_PASSWORD"};
  return RunProgram(run);
}

// The case's run under the shim.
ProgramResult RunShimmed(ProgramRun run, long at, const char* mode, const fs::path& count, const fs::path& trace) {
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // The shim is loaded before the sanitizer's runtime, which would refuse that.
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  run.env = {{"LD_PRELOAD", kShim}, {"ASAN_OPTIONS", asan}, {"KWT_FAULT_MODE", mode}};
  if (at > 0) run.env.push_back({"KWT_FAULT_AT", std::to_string(at)});
  if (!count.empty()) run.env.push_back({"KWT_FAULT_COUNT", count.string()});
  if (!trace.empty()) run.env.push_back({"KWT_FAULT_TRACE", trace.string()});
  run.unset = {"KWT_FAULT_AT", "KWT_FAULT_COUNT", "KWT_FAULT_TRACE", "KWT_PASSWORD"};
  return RunProgram(run);
}

std::string FirstLines(const std::string& text, int n = 6) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i < n && std::getline(in, line); ++i) out += (i ? " | " : "") + line;
  return out;
}

// --- observing a table ----------------------------------------------------------

using Records = std::vector<std::vector<std::string>>;

struct Observed {
  std::vector<std::string> fields;                 // the dump's header row
  Records records;                                 // the dump's records, header row left out
  std::string info;                                // kwt-cli info
  std::map<std::string, std::string> dataFiles;  // .DB and .MB bytes by extension
};

std::string UpperExt(const fs::path& p) {
  return AsciiUpper(p.extension().string());
}

std::map<std::string, std::string> DataFiles(const fs::path& table) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(table.parent_path())) {
    const std::string ext = UpperExt(e.path());
    if (e.path().stem() == table.stem() && (ext == ".DB" || ext == ".MB" || ext == ".DBF" || ext == ".DBT"))
      m[ext] = ReadFile(e.path());
  }
  if (UpperExt(table) == ".DBF") return m;
  // The header of level 4 and later tables holds the time of its last
  // writing at 0x60 (seconds): left out, so that two runs compare equal.
  std::string& db = m[".DB"];
  if (db.size() >= 0x64 && static_cast<unsigned char>(db[0x39]) >= 5) db.replace(0x60, 4, 4, '\0');
  return m;
}

// The dump's header row into `fields`, its records into `records`.
void ParseDump(const std::string& csv, Observed& o) {
  std::istringstream in(csv);
  bool header = true;
  while (auto rec = cli::ReadCsvRecord(in)) {
    if (header) o.fields = *rec;
    else o.records.push_back(*rec);
    header = false;
  }
}

// The table's records (kwt-cli dump) and info; a problem is added when
// either fails or the dump warns.
Observed Observe(const fs::path& table, std::vector<std::string>& problems) {
  Observed o;
  const ProgramResult dump = RunCli({"dump", table});
  if (!dump.Exited(0) || !dump.err.empty())
    problems.push_back("dump: " + dump.How() + ": " + FirstLines(dump.err));
  ParseDump(dump.out, o);
  const ProgramResult info = RunCli({"info", table});
  if (!info.Exited(0)) problems.push_back("info: " + info.How() + ": " + FirstLines(info.err));
  // The same for every copy of the case: without the scratch folder's name.
  o.info = info.out;
  const std::string folder = table.parent_path().parent_path().string();
  for (size_t at; (at = o.info.find(folder)) != std::string::npos;) o.info.replace(at, folder.size(), "<Ordner>");
  o.dataFiles = DataFiles(table);
  return o;
}

long InfoNumber(const std::string& info, const std::string& label) {
  const size_t at = info.find("\n" + label + ": ");
  if (at == std::string::npos) return -1;
  return std::atol(info.c_str() + at + label.size() + 3);
}

// (c) itself: pxlib against our engine; the counter against the numbers.
void ComparePxlib(const fs::path& table, std::vector<std::string>& problems) {
  PeerTable ours;
  try {
    Table t(table.string(), OpenMode::SharedReadOnly);
    ours.fields = FieldList(t);
    for (int b = 0; b < t.BlockCount(); ++b)
      for (int r = 0; r < t.BlockRecords(b); ++r) {
        const uint8_t* rec = t.Record({b, r});
        std::vector<std::string> row;
        for (const FieldDesc& f : t.Fields())
          row.push_back(Canonical(f.type, IsBlobType(f.type) ? Value::Null() : DecodeField(f, rec), rec[f.offset]));
        ours.records.push_back(std::move(row));
      }
    t.Close();
  } catch (const std::exception& e) {
    problems.push_back(std::string("our engine cannot read it: ") + e.what());
    return;
  }
  PeerTable peer;
  PeerHeader head;
  try {
    peer = PxlibRead(table);
    head = PxlibReadHeader(table);
  } catch (const std::exception& e) {
    problems.push_back(std::string("pxlib cannot read it: ") + e.what());
    return;
  }
  if (peer.records.size() != ours.records.size()) {
    problems.push_back("pxlib: reads " + std::to_string(peer.records.size()) + " records (header count), our engine " +
                       std::to_string(ours.records.size()) + " in the blocks");
  } else if (peer.records != ours.records) {
    for (size_t i = 0; i < peer.records.size(); ++i)
      if (peer.records[i] != ours.records[i]) {
        problems.push_back("pxlib: reads record " + std::to_string(i) + " otherwise than our engine");
        break;
      }
  }
  for (size_t f = 0; f < peer.fields.size(); ++f) {
    if (peer.fields[f].type != '+') continue;
    for (const auto& rec : peer.records)
      if (rec[f] != kPeerNull && std::atol(rec[f].c_str()) > head.autoInc) {
        problems.push_back("counter: auto-increment counter " + std::to_string(head.autoInc) + " below the number " + rec[f] +
                           " in field " + peer.fields[f].name);
        break;
      }
  }
}

// Runs `check` in a child process, so that a reader that crashes on a
// damaged table costs one problem and not the whole test; returns the
// problems it found.
std::vector<std::string> Isolated(const std::function<std::vector<std::string>()>& check, const std::string& who) {
  WaitForBackgroundCloses();  // no thread of ours in the middle of something at the fork
  int out[2];
  if (::pipe(out) != 0) return {who + ": no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    for (std::string p : check()) {
      std::replace(p.begin(), p.end(), '\n', ' ');
      text += p + "\n";
    }
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> problems;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) problems.push_back(line);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    problems.push_back(who + ": crashed reading the table (status " + std::to_string(status) + ")");
  return problems;
}

// (c): pxlib against our engine; the counter against the numbers.
void CheckWithPxlib(const fs::path& table, std::vector<std::string>& problems) {
  if (UpperExt(table) == ".DBF") return;  // a dBase table: pxlib reads Paradox tables only
  for (const std::string& p : Isolated([&] {
         std::vector<std::string> found;
         ComparePxlib(table, found);
         return found;
       }, "pxlib or our engine"))
    problems.push_back(p);
}

// Where two record lists first differ, for messages.
std::string FirstDifference(const Records& a, const Records& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::string s = std::to_string(a.size()) + " records, first difference at record " + std::to_string(i);
  if (i < a.size() && !a[i].empty()) s += " ('" + a[i][0] + "')";
  return s;
}

std::string Join(const std::vector<std::string>& row) {
  std::string s;
  for (const auto& v : row) s += v + ",";
  return s;
}

// The reference of a case: its tables before and after an undisturbed run,
// the number of write events and what each of them was.
struct Reference {
  Observed before, after;
  Records appended;  // the records the command adds (AppendedPrefix)
  long events = 0;
  std::vector<std::string> calls;  // calls[n - 1]: event n
};

// (d): the state found against the case's expectation. `k` is set to the
// number of new records found (AppendedPrefix). Returns whether the table
// has the structure of the state after the command (for choosing the next
// row).
bool CheckState(const KillCase& c, const Reference& ref, const Observed& now, std::vector<std::string>& problems,
                long* k = nullptr) {
  const auto same = [&](const Observed& side, bool bytes) {
    return now.records == side.records && now.info == side.info && (!bytes || now.dataFiles == side.dataFiles);
  };
  switch (c.expect) {
    case Expect::BeforeOrAfter:
    case Expect::SwapBeforeOrAfter: {
      const bool bytes = c.expect == Expect::SwapBeforeOrAfter;
      if (same(ref.before, bytes)) return false;
      if (same(ref.after, bytes)) return true;
      std::string d = "state: neither before nor after:";
      for (const auto* side : {&ref.before, &ref.after}) {
        d += side == &ref.before ? " against before: " : "; against after: ";
        std::vector<std::string> what;
        if (now.records != side->records) what.push_back("records (" + FirstDifference(now.records, side->records) + ")");
        if (now.info != side->info) what.push_back("info");
        if (bytes)
          for (const auto& [ext, b] : side->dataFiles)
            if (!now.dataFiles.count(ext) || now.dataFiles.at(ext) != b) what.push_back(ext + " bytes");
        for (size_t i = 0; i < what.size(); ++i) d += (i ? ", " : "") + what[i];
      }
      problems.push_back(d);
      return now.fields == ref.after.fields;
    }
    case Expect::AppendedPrefix: {
      const Records& orig = ref.before.records;
      const bool prefix = now.records.size() >= orig.size() && std::equal(orig.begin(), orig.end(), now.records.begin());
      const size_t added = prefix ? now.records.size() - orig.size() : 0;
      const bool ok = prefix && added <= ref.appended.size() &&
                      std::equal(now.records.begin() + long(orig.size()), now.records.end(), ref.appended.begin());
      if (!ok) {
        problems.push_back("state: not the original records plus the first k new ones: " +
                           FirstDifference(now.records, ref.before.records) + " against before");
      } else if (k) {
        *k = long(added);
      }
      const long count = InfoNumber(now.info, "Datensätze");
      if (count != long(now.records.size()))
        problems.push_back("state: info counts " + std::to_string(count) + " records, the dump has " +
                           std::to_string(now.records.size()));
      const long counter = InfoNumber(now.info, "Autoinkrement-Zähler");
      if (counter < InfoNumber(ref.before.info, "Autoinkrement-Zähler"))
        problems.push_back("state: auto-increment counter went back to " + std::to_string(counter));
      return true;
    }
    case Expect::Subset: {
      std::multiset<std::string> orig;
      for (const auto& r : ref.before.records) orig.insert(Join(r));
      for (const auto& r : now.records) {
        const auto it = orig.find(Join(r));
        if (it == orig.end()) {
          problems.push_back("state: a record that was not in the table: " + Join(r));
          break;
        }
        orig.erase(it);
      }
      const long count = InfoNumber(now.info, "Datensätze");
      if (count != long(now.records.size()))
        problems.push_back("state: info counts " + std::to_string(count) + " records, the dump has " +
                           std::to_string(now.records.size()));
      return true;
    }
  }
  return true;
}

// (A killed repair's folder, "KWT-Reparatur/<table>-<time>", is the next
// repair's to clear: tests/engine/test_repair.cpp.)
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> v;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name == kRepairFolder) {
      it.disable_recursion_pending();
      continue;
    }
    if (name.find(".kwt-") != std::string::npos) v.push_back(fs::relative(it->path(), dir).string());
  }
  return v;
}

// (b) to (f) on the table that a disturbed run left.
// Returns the table's state as found before the next load.
Observed CheckAfterwards(const KillCase& c, const Reference& ref, const fs::path& dir, const CaseFiles& s,
                         std::vector<std::string>& problems, long* appended = nullptr) {
  const ProgramResult verify = RunCli({"verify", s.table});
  if (!verify.Exited(0)) problems.push_back("verify: " + verify.How() + ": " + FirstLines(verify.out + verify.err));
  CheckWithPxlib(s.table, problems);
  const Observed now = Observe(s.table, problems);
  const bool after = CheckState(c, ref, now, problems, appended);
  WriteFile(dir / "ablage/naechste.csv", after ? s.nextCsvAfter : s.nextCsvBefore);
  const ProgramResult load = RunCli({"load", s.table}, dir / "ablage/naechste.csv");
  if (!load.Exited(0)) {
    problems.push_back("next load: " + load.How() + ": " + FirstLines(load.err));
    return now;
  }
  std::vector<std::string> ignored;
  const Observed loaded = Observe(s.table, ignored);
  if (loaded.records.size() != now.records.size() + 1)
    problems.push_back("next load: " + std::to_string(loaded.records.size()) + " records after it, " +
                       std::to_string(now.records.size()) + " before");
  const ProgramResult again = RunCli({"verify", s.table});
  if (!again.Exited(0))
    problems.push_back("verify after the next load: " + again.How() + ": " + FirstLines(again.out + again.err));
  return now;
}

Reference MakeReference(const KillCase& c) {
  Reference ref;
  TempDir dir, shim;
  const CaseFiles s = c.setup(dir.path());
  std::vector<std::string> problems;
  ref.before = Observe(s.table, problems);
  const auto filesBefore = FilesIn(s.table.parent_path());
  const ProgramResult r = RunShimmed(s.run, 0, "kill", shim / "count", shim / "trace");
  EXPECT_TRUE(r.Exited(0)) << "undisturbed run: " << r.How() << ": " << r.err;
  EXPECT_NE(filesBefore, FilesIn(s.table.parent_path())) << "the undisturbed run changed nothing";
  ref.events = std::atol(ReadFile(shim / "count").c_str());
  std::istringstream trace(ReadFile(shim / "trace"));
  const std::string prefix = dir.path().string() + "/";
  for (std::string line; std::getline(trace, line);) {
    // "N call path [offset length]": the call and the path below the case's folder.
    line = line.substr(line.find(' ') + 1);
    for (size_t at; (at = line.find(prefix)) != std::string::npos;) line.erase(at, prefix.size());
    ref.calls.push_back(line);
  }
  ref.after = Observe(s.table, problems);
  // The undisturbed result itself must be sound, or no point can be.
  const ProgramResult verify = RunCli({"verify", s.table});
  if (!verify.Exited(0)) problems.push_back("verify: " + verify.How() + ": " + FirstLines(verify.out + verify.err));
  CheckWithPxlib(s.table, problems);
  for (const std::string& p : problems) ADD_FAILURE() << "undisturbed run: " << p;
  if (c.expect == Expect::AppendedPrefix) {
    const Records& b = ref.before.records;
    const Records& a = ref.after.records;
    EXPECT_TRUE(a.size() > b.size() && std::equal(b.begin(), b.end(), a.begin()))
        << "the undisturbed run does not append behind the original records";
    if (a.size() > b.size()) ref.appended.assign(a.begin() + long(b.size()), a.end());
  }
  EXPECT_GT(ref.events, 0);
  return ref;
}

// The points to try among 1..events.
std::vector<long> Points(long events, bool fullDisk) {
  long max = kSanitizerBuild ? (fullDisk ? 3 : 6) : (fullDisk ? 12 : 0);
  if (const char* env = std::getenv("KWT_SAFETY_POINTS")) max = std::string(env) == "all" ? 0 : std::atol(env);
  std::vector<long> v;
  if (max <= 0 || max >= events) {
    for (long n = 1; n <= events; ++n) v.push_back(n);
    return v;
  }
  for (long i = 0; i < max; ++i) {
    const long n = 1 + (max == 1 ? 0 : i * (events - 1) / (max - 1));
    if (v.empty() || v.back() != n) v.push_back(n);
  }
  return v;
}

std::string CallAt(const Reference& ref, long n) {
  return n >= 1 && size_t(n) <= ref.calls.size() ? ref.calls[size_t(n - 1)] : "?";
}

// The problems of one point, without the scratch folder's name.
std::vector<std::string> Relative(std::vector<std::string> problems, const fs::path& dir) {
  const std::string prefix = dir.string() + "/";
  for (std::string& p : problems)
    for (size_t at; (at = p.find(prefix)) != std::string::npos;) p.erase(at, prefix.size());
  return problems;
}

// Event n of the reference run, for messages: "event 7/31 (rename ...)".
std::string AtEvent(const Reference& ref, long n) {
  return "event " + std::to_string(n) + "/" + std::to_string(ref.events) + " (" + CallAt(ref, n) + ")";
}

// Reports the failing points of a run in one failure, with a tally of the
// kinds of problems, and prints the tally for the record; `where` names a
// point.
void Report(const char* harness, const KillCase& c, const std::string& about, size_t tried,
            const std::vector<std::pair<long, std::vector<std::string>>>& failing,
            const std::function<std::string(long)>& where) {
  std::map<std::string, int> kinds;
  for (const auto& [n, problems] : failing)
    for (const auto& p : problems) ++kinds[p.substr(0, p.find(':'))];
  std::string tally;
  for (const auto& [kind, count] : kinds) tally += "\n    " + std::to_string(count) + "x " + kind;
  std::cout << "[" << harness << " " << c.name << "] " << about << tried << " points tried, " << failing.size() << " failing"
            << tally << "\n";
  if (failing.empty()) return;
  std::string details;
  for (const auto& [n, problems] : failing) {
    details += "\n  " + where(n) + ":";
    for (const auto& p : problems) details += "\n    - " + p.substr(0, 400);
  }
  ADD_FAILURE() << harness << " " << c.name << ": " << failing.size() << " of " << tried << " points fail:" << tally
                << details;
}

class Disturbed : public ::testing::TestWithParam<KillCase> {};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

TEST_P(Disturbed, Kill) {
  const KillCase& c = GetParam();
  const Reference ref = MakeReference(c);
  if (HasFailure()) return;
  const std::vector<long> points = Points(ref.events, false);
  std::vector<std::pair<long, std::vector<std::string>>> failing;
  for (const long n : points) {
    TempDir dir;
    const CaseFiles s = c.setup(dir.path());
    std::vector<std::string> problems;
    const ProgramResult r = RunShimmed(s.run, n, "kill", {}, {});
    if (r.signal != SIGKILL && !r.Exited(0))
      problems.push_back("killed run: ended with " + r.How() + " instead: " + FirstLines(r.err));
    // (a) the next command finishes or rolls back.
    const ProgramResult info = RunCli({"info", s.table});
    if (!info.Exited(0)) problems.push_back("info after the kill: " + info.How() + ": " + FirstLines(info.err));
    // (e)
    const std::vector<std::string> left = Leftovers(dir.path());
    if (!left.empty()) {
      std::string names;
      for (const auto& l : left) names += " " + l;
      problems.push_back("leftovers after the next command:" + names);
    }
    CheckAfterwards(c, ref, dir.path(), s, problems);
    if (!problems.empty()) failing.push_back({n, Relative(problems, dir.path())});
  }
  Report("Kill", c, std::to_string(ref.events) + " write events, ", points.size(), failing, [&](long n) { return AtEvent(ref, n); });
}

// "… 217 Datensätze angefügt, dann: …": 217 ("Kein Datensatz": 0); -1 when
// the message does not say it.
long AppendedInMessage(const std::string& err) {
  const size_t at = err.find(" angefügt, dann:");
  if (at == std::string::npos) return -1;
  std::string head = err.substr(0, at);
  bool noun = false;
  for (const std::string n : {" Datensätze", " Datensatz"})
    if (!noun && head.size() >= n.size() && head.compare(head.size() - n.size(), n.size(), n) == 0) {
      head.resize(head.size() - n.size());
      noun = true;
    }
  if (!noun) return -1;
  size_t digits = head.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(head[digits - 1]))) --digits;
  if (digits < head.size()) return std::atol(head.c_str() + digits);
  // ("Kein" at the start of the sentence)
  return head.size() >= 4 && (head.compare(head.size() - 4, 4, "kein") == 0 || head.compare(head.size() - 4, 4, "Kein") == 0)
             ? 0
             : -1;
}

// The checks of a run on a full disk (r: how it ended); `makeRoom` frees the
// disk after the run, before (b) to (f). Returns what it found wrong.
std::vector<std::string> CheckFullDiskRun(const KillCase& c, const Reference& ref, const fs::path& dir,
                                          const CaseFiles& s, const ProgramResult& r,
                                          const std::function<void()>& makeRoom) {
  std::vector<std::string> problems;
  long said = -1;
  if (r.Exited(1)) {
    if (r.err.find("Speicherplatz") == std::string::npos)
      problems.push_back("message: no German message about the full disk: " + FirstLines(r.err));
    if (c.countInMessage) {
      said = AppendedInMessage(r.err);
      if (said < 0) problems.push_back("message: does not say \"k Datensätze angefügt, dann:\": " + FirstLines(r.err));
    }
  } else if (!r.Exited(0)) {
    problems.push_back("full-disk run: ended with " + r.How() + ": " + FirstLines(r.err));
  } else if (c.countInMessage) {
    said = long(ref.appended.size());  // it succeeded: everything is in
  }
  const std::vector<std::string> left = Leftovers(dir);
  if (!left.empty()) {
    std::string names;
    for (const auto& l : left) names += " " + l;
    problems.push_back("leftovers after the failed command:" + names);
  }
  if (!r.Exited(0) && fs::exists(dir / kRepairFolder))
    problems.push_back("leftovers: a failed repair left its folder " + std::string(kRepairFolder));
  makeRoom();
  long found = -1;
  const Observed now = CheckAfterwards(c, ref, dir, s, problems, &found);
  if (said >= 0 && found >= 0 && said != found)
    problems.push_back("state: the message says " + std::to_string(said) + " records appended, the table has " +
                       std::to_string(found) + " new ones");
  // A run that reports success has done all of its work.
  if (r.Exited(0) && (now.records != ref.after.records || now.info != ref.after.info))
    problems.push_back("state: exit code 0, but the table is not as after the command (" +
                       FirstDifference(now.records, ref.after.records) + " against after)");
  return Relative(problems, dir);
}

TEST_P(Disturbed, FullDisk) {
  const KillCase& c = GetParam();
  const Reference ref = MakeReference(c);
  if (HasFailure()) return;
  const std::vector<long> points = Points(ref.events, true);
  std::vector<std::pair<long, std::vector<std::string>>> failing;
  for (const long n : points) {
    TempDir dir;
    const CaseFiles s = c.setup(dir.path());
    const ProgramResult r = RunShimmed(s.run, n, "enospc", {}, {});
    const std::vector<std::string> problems = CheckFullDiskRun(c, ref, dir.path(), s, r, [] {});
    if (!problems.empty()) failing.push_back({n, problems});
  }
  Report("FullDisk", c, std::to_string(ref.events) + " write events, ", points.size(), failing, [&](long n) { return AtEvent(ref, n); });
}

// --- a real full disk: a small tmpfs ------------------------------------------

// Mounts a tmpfs of `bytes` at `at`, in a mount namespace of this test
// process's own (made on the first call), so that the mount goes with the
// process however it ends. False, with the reason, where the system does
// not allow it (no CAP_SYS_ADMIN, say).
bool MountSmallDisk(const fs::path& at, size_t bytes, std::string& why) {
  static bool own = false;
  if (!own) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("no mount namespace of our own: ") + std::strerror(errno);
      return false;
    }
    own = true;
  }
  if (::mount("kwt-test", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
    why = std::string("no tmpfs: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Fills the disk under `filler`'s folder, then gives `free` bytes back.
void FillDisk(const fs::path& filler, size_t free) {
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string chunk(65536, 'f');
  off_t size = 0;
  for (;;) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    size += n;
  }
  ASSERT_GE(size, off_t(free));
  ASSERT_EQ(::ftruncate(fd, size - off_t(free)), 0);
  ::close(fd);
}

// The same commands on a tmpfs that is full but for a few pages: the
// system's own ENOSPC, partial writes included, with no shim.
TEST_P(Disturbed, FullTmpfs) {
  const KillCase& c = GetParam();
  {
    TempDir probe;
    std::string why;
    if (!MountSmallDisk(probe.path(), 1 << 20, why)) GTEST_SKIP() << why;
    ::umount2(probe.path().c_str(), MNT_DETACH);
  }
  const Reference ref = MakeReference(c);
  if (HasFailure()) return;
  std::vector<long> frees = {0, 4096, 16384, 65536, 262144};
  if (kSanitizerBuild) frees = {0, 16384};
  std::vector<std::pair<long, std::vector<std::string>>> failing;
  size_t tried = 0;
  for (const long free : frees) {
    TempDir dir;
    std::string why;
    ASSERT_TRUE(MountSmallDisk(dir.path(), 8 << 20, why)) << why;
    const CaseFiles s = c.setup(dir.path());
    FillDisk(dir / "fueller", size_t(free));
    ++tried;
    const ProgramResult r = RunProgram([&] {
      ProgramRun run = s.run;
      run.unset = {"LD_PRELOAD", "KWT_FAULT_AT", "KWT_FAULT_COUNT", "KWT_FAULT_TRACE", "KWT_PASSWORD"};
      return run;
    }());
    const std::vector<std::string> problems =
        CheckFullDiskRun(c, ref, dir.path(), s, r, [&] { fs::remove(dir / "fueller"); });
    ::umount2(dir.path().c_str(), MNT_DETACH);
    if (!problems.empty()) failing.push_back({free, problems});
    if (r.Exited(0)) break;  // with more room it only succeeds again
  }
  Report("FullTmpfs", c, "", tried, failing, [](long free) { return "free " + std::to_string(free) + " bytes"; });
}

// --- the shim against strace ----------------------------------------------------

bool StraceWorks() {
  const ProgramResult r = RunProgram({{"/usr/bin/strace", "-f", "-o", "/dev/null", "/bin/true"}, {}, {}, ""});
  return r.Exited(0);
}

// The write system calls on files that strace saw, counted as the shim
// counts its events; `own` are the shim's own files, left out.
long StraceEvents(const std::string& log, const std::set<std::string>& own, std::string& listing) {
  static const std::set<std::string> kFdCalls = {"write", "pwrite64", "writev", "pwritev", "pwritev2",
                                                 "ftruncate", "fallocate", "copy_file_range", "sendfile"};
  static const std::set<std::string> kPathCalls = {"truncate", "rename", "renameat", "renameat2", "unlink",
                                                   "unlinkat", "link", "linkat", "creat"};
  long n = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // "PID call(args) = result", or "PID call(args <unfinished ...>".
    size_t at = line.find_first_not_of("0123456789 ");
    if (at == std::string::npos || line.compare(at, 4, "<...") == 0) continue;
    const size_t paren = line.find('(', at);
    if (paren == std::string::npos) continue;
    const std::string call = line.substr(at, paren - at);
    const std::string args = line.substr(paren + 1);
    bool counted = false;
    if (kFdCalls.count(call)) {
      // The written descriptor with its path, as -y shows it: "3</tmp/x/T.DB>"
      // (copy_file_range writes to its second descriptor).
      size_t from = 0;
      if (call == "copy_file_range") from = args.find(", ", args.find(", ") + 2) + 2;
      const int fd = std::atoi(args.c_str() + from);
      const size_t lt = args.find('<', from), gt = args.find('>', from);
      const std::string path = lt != std::string::npos && gt > lt ? args.substr(lt + 1, gt - lt - 1) : "";
      counted = fd > 2 && !path.empty() && path[0] == '/' && path.rfind("/dev/", 0) != 0 &&
                path.rfind("/proc/", 0) != 0 && path.find("memfd:") == std::string::npos && !own.count(path);
    } else if (kPathCalls.count(call)) {
      counted = !(call == "unlinkat" && args.find("AT_REMOVEDIR") != std::string::npos);
    } else if (call == "open" || call == "openat") {
      const bool writes = args.find("O_WRONLY") != std::string::npos || args.find("O_RDWR") != std::string::npos;
      const bool creates = args.find("O_CREAT") != std::string::npos || args.find("O_TRUNC") != std::string::npos;
      const size_t q1 = args.find('"'), q2 = args.find('"', q1 + 1);
      const std::string path = q1 != std::string::npos && q2 != std::string::npos ? args.substr(q1 + 1, q2 - q1 - 1) : "";
      bool mine = false;
      for (const auto& o : own) mine = mine || (!path.empty() && o.size() >= path.size() &&
                                                o.compare(o.size() - path.size(), path.size(), path) == 0);
      counted = writes && creates && args.find("O_DIRECTORY") == std::string::npos && !mine;
    }
    if (counted) {
      ++n;
      listing += "\n    " + line.substr(0, 160);
    }
  }
  return n;
}

TEST_P(Disturbed, ShimSeesWhatStraceSees) {
  if (!StraceWorks()) GTEST_SKIP() << "strace is not installed or may not trace here";
  const KillCase& c = GetParam();
  TempDir dir, shim;
  const CaseFiles s = c.setup(dir.path());
  ProgramRun run = s.run;
  run.argv.insert(run.argv.begin(),
                  {"/usr/bin/strace", "-f", "-y", "-qq", "-o", (shim / "strace").string(), "-e",
                   "trace=write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,fallocate,copy_file_range,"
                   "sendfile,rename,renameat,renameat2,unlink,unlinkat,link,linkat,open,openat,creat"});
  // strace starts the program with the shim in its environment; strace
  // itself must not run under the shim, so the shim is named through
  // strace's -E.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // (LeakSanitizer cannot work under strace.)
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0:detect_leaks=0";
  run.argv.insert(run.argv.begin() + 1, {"-E", "LD_PRELOAD=" + kShim, "-E", "KWT_FAULT_COUNT=" + (shim / "count").string(),
                                         "-E", "KWT_FAULT_TRACE=" + (shim / "trace").string(), "-E",
                                         "ASAN_OPTIONS=" + asan});
  run.unset = {"LD_PRELOAD", "KWT_FAULT_AT", "KWT_FAULT_COUNT", "KWT_FAULT_TRACE", "KWT_PASSWORD"};
  const ProgramResult r = RunProgram(run);
  ASSERT_TRUE(r.Exited(0)) << r.How() << ": " << r.err;
  const long shimEvents = std::atol(ReadFile(shim / "count").c_str());
  std::string listing;
  const long seen = StraceEvents(ReadFile(shim / "strace"),
                                 {(shim / "count").string(), (shim / "trace").string()}, listing);
  EXPECT_EQ(shimEvents, seen) << "the shim counted " << shimEvents << " write events, strace saw " << seen
                              << " write system calls on files:" << listing << "\nthe shim's events:\n"
                              << ReadFile(shim / "trace");
}

std::string CaseName(const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Safety, Disturbed, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace kwt::test
