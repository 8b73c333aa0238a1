// Verification of a table family (TUVerifyTable): every kind of damage,
// made on a copy of a real table or on a table of our own, gives its
// finding (file, block, record, kind, severity); the real tables give only
// their known inconsistencies; verifying changes no byte and no time stamp;
// the verification table reads back with the engine; the C entry's results
// and progress reports.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/schema.h"
#include "engine/dataset/dbi.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_header.h"
#include "tests/engine/table_check.h"
#include "tests/support/fixtures.h"
#include "tutil/tutil32.h"
#include "tutil/verify.h"
#include "tutil/verify_table.h"

namespace kwt::test {
namespace {

using tutil::VerifyFinding;
using tutil::VerifyResult;
using tutil::VerifyTableFamily;

// These rank the findings, and the error level expected of a whole verification is compared with
// the same constants. A table with notes only is expected at level 0, index trouble gives 1 and
// damage to the data gives 2. The worst finding decides: a stale index together with a lost memo
// gives 2.
constexpr int kNote = tutil::verifytable::kNote;
constexpr int kIndexOnly = tutil::verifytable::kIndexOnly;
constexpr int kDamaged = tutil::verifytable::kDamaged;

// ------------------------------------------------------------ tables

// A keyed table of our own with one field of each checked kind, a
// secondary index on Name (.X02/.Y02), a .VAL (Name required) and memos in
// the leader, in slots of sub-allocated blocks and in blocks of their own.
constexpr int kSampleRecords = 120;

// The order of the tests matters: 70 is a multiple of both 10 and 7 and gets the 3000 characters,
// while 21 is a multiple of 7 and 3 and stays empty. Damages pick their records by these rules: 3
// gives a slot memo of 87 characters, 20 and 110 give blocks of their own.
std::string MemoOf(int i) {
  if (i % 10 == 0) return std::string(3000, char('a' + i % 26));  // a block of its own
  if (i % 7 == 0) return {};
  if (i % 3 == 0) return "Notiz " + std::to_string(i) + std::string(80, '.');  // a slot
  return "kurz";                                                                 // in the leader
}

// Creates the table in an inner scope, then opens it with a second object and appends the records.
// Record i (0-based) gets the key i + 1, so key, chain position and Place::record agree, which
// many damages rely on.
fs::path MakeSample(const fs::path& dir) {
  const fs::path db = dir / "KUNDEN.DB";
  {
    TTable t;
    t.SetTableName(db.string());
    t.FieldDefs().Add("Nr", ftInteger);
    t.FieldDefs().Add("Name", ftString, 20, true);
    t.FieldDefs().Add("Datum", ftDate);
    t.FieldDefs().Add("Zeit", ftTime);
    t.FieldDefs().Add("Stempel", ftDateTime);
    t.FieldDefs().Add("Wert", ftFloat);
    t.FieldDefs().Add("Ja", ftBoolean);
    t.FieldDefs().Add("Betrag", ftBCD, 2);
    t.FieldDefs().Add("Notiz", ftMemo, 10);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.IndexDefs().Add("Name", "Name", 0);
    t.CreateTable();
  }
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  const int64_t day0 = DayNumberFromCivil(2020, 3, 1);
  for (int i = 0; i < kSampleRecords; ++i) {
    t.Append();
    t.FieldByName("Nr").SetValue(Value::Int(i + 1));
    // The names run against the key order (Kunde 1000, Kunde 999 and so on), so the index on Name
    // has an order that differs from that of the table.
    t.FieldByName("Name").SetAsString("Kunde " + std::to_string(1000 - i));
    t.FieldByName("Datum").SetValue(Value::Date(day0 + i));
    t.FieldByName("Zeit").SetValue(Value::Time(int64_t(i) * 60'000));
    // A time stamp is a count of milliseconds as a double: the day number times the milliseconds
    // of a day, plus i seconds.
    t.FieldByName("Stempel").SetValue(Value::Timestamp(double(day0 + i) * double(kMsPerDay) + 1000.0 * i));
    t.FieldByName("Wert").SetValue(Value::Float(i * 1.5));
    t.FieldByName("Ja").SetValue(Value::Bool(i % 2 == 0));
    t.FieldByName("Betrag").SetValue(Value::Bcd(std::to_string(i) + ".25"));
    const std::string memo = MemoOf(i);
    // For an empty memo the field is not assigned at all, so those records hold no BLOB.
    if (!memo.empty()) t.FieldByName("Notiz").SetAsString(memo);
    t.Post();
  }
  t.Close();
  return db;
}

// Where record `index` (0-based, chain order) lies in the file.
struct Place {
  // Counted from 1 in file order, which need not be the order of the chain.
  int block = 0;      // its block number
  int record = 0;     // its 1-based position in the chain
  size_t offset = 0;  // of its first byte in the file
};

// Walks the chain and subtracts whole blocks until the index falls inside one. With 5 records in
// each block, index 7 passes the first block, leaves slot 2 of the second and gives record 8. The
// offset then skips the file header, the blocks before it, the 6-byte block header and two
// records.
Place PlaceOf(const fs::path& db, int index) {
  // The layout is read from the file on each call, so a damage that breaks the chain or the header
  // should fetch its places first, or ask only for records ahead of the break.
  const Layout l = ReadLayout(db);
  int before = 0;
  for (size_t c = 0; c < l.chain.size(); ++c) {
    if (index < before + l.counts[c])
      return {l.chain[c], index + 1,
              size_t(l.headerSize) + size_t(l.chain[c] - 1) * size_t(l.blockSize) + 6 +
                  size_t(index - before) * size_t(l.recordSize)};
    before += l.counts[c];
  }
  // This marks the test as failed but does not stop it: the caller goes on with a Place of zeros.
  // The same holds for FieldOf below.
  ADD_FAILURE() << "no record " << index;
  return {};
}

// Block numbers start at 1, so block 1 begins right behind the header. The result points at the
// block's own 6-byte header, whose first two bytes link to the next block.
size_t BlockOffset(const fs::path& db, int no) {
  const Layout l = ReadLayout(db);
  return size_t(l.headerSize) + size_t(no - 1) * size_t(l.blockSize);
}

// Opens the table to read its field list, so the header must still be decodable when a damage asks
// for an offset.
FieldDesc FieldOf(const fs::path& db, const std::string& name) {
  Table t(db.string(), OpenMode::SharedReadOnly, true);
  for (const FieldDesc& f : t.Fields())
    if (f.name == name) return f;
  ADD_FAILURE() << "no field " << name;
  return {};
}

// Changes the bytes of `file` at `offset`.
void Patch(const fs::path& file, size_t offset, const std::string& bytes) {
  // The file is rewritten whole with its length unchanged. The assertion leaves only this function
  // when the range passes the end of the file; nothing is written then and the caller carries on.
  std::string b = ReadFile(file);
  ASSERT_LE(offset + bytes.size(), b.size());
  b.replace(offset, bytes.size(), bytes);
  WriteFile(file, b);
}
// Header and block numbers are stored low byte first: 999 is 0x03E7 and is written as E7 03.
void Patch16(const fs::path& file, size_t offset, uint16_t v) { Patch(file, offset, std::string{char(v & 0xFF), char(v >> 8)}); }
void Patch32(const fs::path& file, size_t offset, uint32_t v) {
  Patch(file, offset, std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)});
}
// Field values in records are stored high byte first, unlike the header. Integers, dates and times
// also have their top bit flipped so that they sort as plain bytes: 1000 becomes 80 00 03 E8.
std::string BE32(uint32_t v) { return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string BE64(uint64_t v) { return BE32(uint32_t(v >> 32)) + BE32(uint32_t(v)); }

// The BLOB trailer of field `name` of record `index`.
BlobRef RefOf(const fs::path& db, int index, const std::string& name) {
  // Cuts one record out of the file and decodes the reference in it. In offsetAndIndex the upper
  // 24 bits give the start of the block in the .MB file and the low byte gives the slot, or 0xFF
  // for a BLOB with a block of its own.
  const FieldDesc f = FieldOf(db, name);
  const std::string b = ReadFile(db);
  const std::string rec = b.substr(PlaceOf(db, index).offset, size_t(ReadLayout(db).recordSize));
  return DecodeBlobRef(f, reinterpret_cast<const uint8_t*>(rec.data()));
}

fs::path Companion(const fs::path& db, const std::string& ext) { return CompanionPath(db.string(), ext); }

// Keeps the bytes of `files` and puts them back after `change` ran: an
// index that no longer follows its data.
void StaleAfter(const std::vector<fs::path>& files, const std::function<void()>& change) {
  // The bytes must be taken before the change, because the engine updates the indexes along with
  // the data. Writing them back leaves new data beside old but well-formed indexes.
  std::map<fs::path, std::string> kept;
  for (const fs::path& f : files) kept[f] = ReadFile(f);
  change();
  for (const auto& [f, bytes] : kept) WriteFile(f, bytes);
}

// The record number is 1-based: First stands on record 1, so recNo - 1 steps follow. The edit goes
// through the engine, which leaves a consistent table unless the caller puts old files back.
void EditName(const fs::path& db, int recNo, const std::string& name) {
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.First();
  for (int i = 1; i < recNo; ++i) t.Next();
  t.Edit();
  t.FieldByName("Name").SetAsString(name);
  t.Post();
  t.Close();
}

// Positions like EditName, with a 1-based record number. Later records move up by one position,
// while their keys stay.
void DeleteRecord(const fs::path& db, int recNo) {
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.First();
  for (int i = 1; i < recNo; ++i) t.Next();
  t.Delete();
  t.Close();
}

// ------------------------------------------------------------ findings

struct Expect {
  std::string kind;
  std::string file;  // file name
  int severity;
  // Only negative values are wildcards. 0 is compared like any other number and stands for a
  // finding that belongs to no particular block or record.
  int block = -1;     // -1: any
  int record = -1;    // -1: any
  std::string text;   // a part of the text; empty: any
};

// Lists the findings one per line for failure messages: severity in brackets, file, block after B,
// record after D, kind and text.
std::string Dump(const VerifyResult& r) {
  std::string s;
  for (const VerifyFinding& f : r.findings)
    s += "  [" + std::to_string(f.severity) + "] " + f.file + " B" + std::to_string(f.block) + " D" +
         std::to_string(f.record) + " " + f.kind + ": " + f.text + "\n";
  return s.empty() ? "  (keine Befunde)\n" : s;
}

// Kind, file and severity must be equal, block and record only if they are not negative, and the
// text needs to occur somewhere in the finding's text.
bool Matches(const VerifyFinding& f, const Expect& e) {
  return f.kind == e.kind && f.file == e.file && f.severity == e.severity && (e.block < 0 || f.block == e.block) &&
         (e.record < 0 || f.record == e.record) && (e.text.empty() || f.text.find(e.text) != std::string::npos);
}

// Checks containment only: order does not matter and further findings are tolerated, since one
// damage often has several consequences. The error level, tested separately by the caller, catches
// extra findings that are worse than expected.
void ExpectFound(const VerifyResult& r, const std::vector<Expect>& want) {
  for (const Expect& e : want)
    EXPECT_TRUE(std::any_of(r.findings.begin(), r.findings.end(), [&](const VerifyFinding& f) { return Matches(f, e); }))
        << "erwartet: [" << e.severity << "] " << e.file << " B" << e.block << " D" << e.record << " " << e.kind
        << " '" << e.text << "'\nbefunden:\n"
        << Dump(r);
}

// ------------------------------------------------------------ time stamps

// Size, bytes and the time stamps of every file of a folder. Before the
// check, the access times are set back behind the modification times, so
// that a read would move them (the usual "relatime" mount).
struct FileState {
  std::string bytes;
  struct timespec atime{}, mtime{}, ctime{};
};

// Compares down to the nanosecond, so that a change within the same second is noticed too.
bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Works in two passes. The first reads the contents and moves the access times, the second records
// the stamps once nothing touches the files any more.
std::map<std::string, FileState> PrepareAndStat(const fs::path& dir) {
  std::map<std::string, FileState> out;
  for (const auto& [name, bytes] : FilesIn(dir)) {
    const std::string p = (dir / name).string();
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The access time goes 100 seconds before the modification time, and UTIME_OMIT leaves the
    // latter alone. With relatime, a read updates an access time that is not later than the
    // modification time, so an ordinary read would now show.
    const timespec times[2] = {{st.st_mtim.tv_sec - 100, 0}, {0, UTIME_OMIT}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    FileState s;
    s.bytes = bytes;
    out[name] = s;
  }
  // The stamps must be taken after utimensat, because setting a time itself moves the status
  // change time. Values from the first pass would make each file look changed.
  for (auto& [name, s] : out) {
    struct stat st{};
    EXPECT_EQ(::stat((dir / name).c_str(), &st), 0);
    s.atime = st.st_atim;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
  }
  return out;
}

void ExpectUnchanged(const fs::path& dir, const std::map<std::string, FileState>& before) {
  // The stamps are collected before FilesIn reads the contents, because that reading can itself
  // move the access times and would be blamed on the verification.
  std::map<std::string, struct stat> stats;
  for (const auto& [name, s] : before) {
    struct stat st{};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    stats[name] = st;
  }
  const auto now = FilesIn(dir);
  std::set<std::string> names;
  for (const auto& [name, bytes] : now) names.insert(name);
  for (const auto& [name, s] : before) {
    EXPECT_TRUE(names.count(name)) << name << " fehlt";
    // Without this, now.at would throw for a missing file and hide the remaining comparisons.
    if (!names.count(name)) continue;
    EXPECT_EQ(now.at(name), s.bytes) << name << ": Inhalt verändert";
    EXPECT_TRUE(Same(stats[name].st_mtim, s.mtime)) << name << ": Änderungszeit verändert";
    EXPECT_TRUE(Same(stats[name].st_ctim, s.ctime)) << name << ": Statusänderungszeit verändert";
    EXPECT_TRUE(Same(stats[name].st_atim, s.atime)) << name << ": Zugriffszeit verändert";
  }
  // The files known before have been looked up by name above, so a different number here points to
  // files that were added, such as lock files left behind.
  EXPECT_EQ(now.size(), before.size()) << "Dateien hinzugekommen";
}

// ------------------------------------------------------------ damages

// A damage made on a fresh table: the table is a copy of the real table
// `fixture`, or the sample table when it is empty. `damage` changes it and
// returns the findings it must give; `level` is the verification's error level.
struct Damage {
  // Shown in the trace of a failure. One name is also compared in the test that runs the table, so
  // renaming that entry has to be done in both places.
  const char* name;
  const char* fixture;
  // Runs before the verification. Numbers that go into the expected findings are mostly read from
  // the intact layout first, since the damage may make them unreadable.
  std::function<std::vector<Expect>(const fs::path& db)> damage;
  int level;
};

constexpr char kOrders[] = "paradox-reader-cs/zakazky.db";  // 3988 records, 2 KiB blocks, .PX, .XG0/.YG0

// Each entry works on its own fresh folder, so the entries do not influence one another. Expected
// block numbers come from the layout, not from constants: chain[3] is the number of the fourth
// block in the chain, wherever it lies in the file.
const Damage kDamages[] = {
    {"zeroed block", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       const Layout l = ReadLayout(db);
       const size_t off = BlockOffset(db, l.chain[3]);
       // Zeros give a next link of 0, which ends the chain, and an addDataSize of 0. That value is
       // the distance from the first to the last record, so 0 means one record, not none.
       Patch(db, off, std::string(size_t(l.blockSize), '\0'));
       // The chain ends at the zeroed block (one blank record); the blocks
       // after it are lost with their records.
       return {{"Blockkette", "zakazky.db", kDamaged, l.chain[4], -1, "verlorene Verbindung"},
               {"Tabellenkopf", "zakazky.db", kDamaged, -1, -1, "Datensätze, die Blockkette enthält"},
               {"Tabellenkopf", "zakazky.db", kDamaged, -1, -1, "belegte Blöcke"}};
     },
     kDamaged},
    {"garbage block", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       const Layout l = ReadLayout(db);
       // The fixed seed makes the same garbage in each run, so a failure can be repeated.
       std::mt19937 rng(7);
       std::string junk(size_t(l.blockSize), '\0');
       for (char& c : junk) c = char(rng());
       junk[4] = char(0x11);  // an addDataSize that no record size divides
       // Together with the byte before, low byte first, this gives 0x7F11 or 32529, far more than
       // a block of 2048 bytes can hold. Without these two bytes the result would hang on what the
       // generator happened to give.
       junk[5] = char(0x7F);
       Patch(db, BlockOffset(db, l.chain[2]), junk);
       return {{"Blockkette", "zakazky.db", kDamaged, l.chain[2], -1, "unmögliche Belegungsangabe"}};
     },
     kDamaged},
    {"chain loop", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       const Layout l = ReadLayout(db);
       // The walk goes from chain[0] to chain[5] and then back to chain[2]. The finding names
       // chain[5], whose link closes the loop, and chain[6] is lost because no link leads to it
       // any more.
       Patch16(db, BlockOffset(db, l.chain[5]), uint16_t(l.chain[2]));
       return {{"Blockkette", "zakazky.db", kDamaged, l.chain[5], -1, "im Kreis"},
               {"Blockkette", "zakazky.db", kDamaged, l.chain[6], -1, "verlorene Verbindung"}};
     },
     kDamaged},
    {"chain cut (lost link)", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       const Layout l = ReadLayout(db);
       // chain[1] now skips chain[2], which keeps its own link and its records. The header still
       // counts them, so its total exceeds the chain's by exactly counts[2].
       Patch16(db, BlockOffset(db, l.chain[1]), uint16_t(l.chain[3]));
       const int lost = l.counts[2];
       // The text looked for below uses the plural, so the lost block has to hold more than one
       // record.
       EXPECT_GT(lost, 1);
       return {{"Blockkette", "zakazky.db", kDamaged, l.chain[2], -1, "und hält " + std::to_string(lost) + " Datensätze"},
               {"Tabellenkopf", "zakazky.db", kDamaged, -1, -1,
                "die Blockkette enthält " + std::to_string(int(l.numRecords) - lost)}};
     },
     kDamaged},
    {"cross-link: a chain block on the free list", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       const Layout l = ReadLayout(db);
       // Puts a block that is in use at the head of the free list, whose number the header holds
       // at 0x4D. The chain itself stays whole, so the block is reached on both ways.
       Patch16(db, 0x4D, uint16_t(l.chain[2]));
       return {{"Freiliste", "zakazky.db", kDamaged, l.chain[2], -1, "in der Blockkette und in der Freiliste"}};
     },
     kDamaged},
    {"file truncated mid-block", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       const Layout l = ReadLayout(db);
       const int last = l.fileBlocks;
       // The last block of the file must hold records of the chain, otherwise cutting it would
       // lose none and the expected findings would not follow.
       EXPECT_NE(std::find(l.chain.begin(), l.chain.end(), last), l.chain.end());
       // What remains of the block is its 6-byte header, two whole records and 10 bytes of a
       // third, hence 'nur 2 von' in the finding.
       fs::resize_file(db, BlockOffset(db, last) + 6 + 2 * size_t(l.recordSize) + 10);
       return {{"Blockkette", "zakazky.db", kDamaged, last, -1, "nur 2 von"},
               {"Tabellenkopf", "zakazky.db", kDamaged, -1, -1, "die Blockkette enthält"}};
     },
     kDamaged},
    {"wrong record count", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       // The record count is a 32-bit number at 0x06. 3993 is five more than the table has, and no
       // record is touched, so the header alone is wrong.
       Patch32(db, 0x06, 3993);
       return {{"Tabellenkopf", "zakazky.db", kDamaged, -1, -1, "nennt 3993 Datensätze, die Blockkette enthält 3988"}};
     },
     kDamaged},
    {"header noise in the counts", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       const Layout l = ReadLayout(db);
       Patch16(db, 0x0A, 999);                       // used blocks
       // Claims 40 blocks more than the file holds. Since the count is taken from the layout, the
       // claim lies past the end of the file whatever its size.
       Patch16(db, 0x0C, uint16_t(l.fileBlocks + 40));  // file blocks
       Patch16(db, 0x10, 7);                         // last block
       return {{"Tabellenkopf", "zakazky.db", kDamaged, -1, -1, "999 belegte Blöcke"},
               {"Tabellenkopf", "zakazky.db", kDamaged, -1, -1, "die Datei endet nach Block"},
               {"Tabellenkopf", "zakazky.db", kDamaged, -1, -1, "als letzten der Kette"},
               {"Tabellenkopf", "zakazky.db", kDamaged, -1, -1, "Offset 0x3A"}};
     },
     kDamaged},
    {"auto-increment counter behind the values", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       // Sets the counter to 5 while the table holds 3988 records with values beyond that, so the
       // next number given out would already be taken.
       Patch32(db, 0x49, 5);
       return {{"Tabellenkopf", "zakazky.db", kDamaged, -1, -1, "Autoinkrement"}};
     },
     kDamaged},
    {"header too damaged to decode", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       // Without fields no record can be interpreted. The test therefore expects this to be the
       // only finding, with 0 for block and record.
       Patch16(db, 0x21, 0);  // no fields
       return {{"Tabellenkopf", "zakazky.db", kDamaged, 0, 0, "nicht lesbar"}};
     },
     kDamaged},
    {"impossible values", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const Place p = PlaceOf(db, 4);
       // Gives the file offset of a field within record 5. The header stays intact in this entry,
       // so the table can still be opened for each lookup.
       const auto at = [&](const char* field) { return p.offset + size_t(FieldOf(db, field).offset); };
       Patch(db, at("Datum"), BE32(uint32_t(-4'000'000) ^ 0x80000000u));  // 10,950 years before the year 1
       // 90,000,000 milliseconds are 25 hours; a day has 86,400,000.
       Patch(db, at("Zeit"), BE32(90'000'000u ^ 0x80000000u));
       // Negative doubles are stored with all bits inverted, positive ones with only the sign bit
       // set, so that both sort as plain bytes. Hence the ~ here and the OR with the top bit for
       // positive values.
       Patch(db, at("Stempel"), BE64(~std::bit_cast<uint64_t>(-1e18)));  // 11.5 million years back
       Patch(db, at("Wert"), BE64(0x7FF8000000000000ull | (uint64_t(1) << 63)));  // NaN
       Patch(db, at("Ja"), std::string(1, char(0x42)));
       // The byte at +1 holds the first two digits, one in each half. 0xA0 puts 10 into the upper
       // half, which is no decimal digit.
       Patch(db, at("Betrag") + 1, std::string(1, char(0xA0)));  // first digit 10
       // A time stamp far beyond every day count (no overflow on the way to the message).
       const Place q = PlaceOf(db, 6);
       // -5e277 milliseconds divided by 86,400,000 are about -5.8e269 days, which is where the
       // 'e+269 Tage' in the expected text comes from. No integer type could hold that count.
       Patch(db, q.offset + size_t(FieldOf(db, "Stempel").offset), BE64(~std::bit_cast<uint64_t>(-5e277)));
       std::vector<Expect> e{{"Datensatz", "KUNDEN.DB", kDamaged, q.block, q.record, "e+269 Tage"}};
       for (const char* what : {"unmögliches Datum", "unmögliche Uhrzeit", "unmöglicher Zeitstempel", "NaN",
                                "logischer Wert", "BCD-Wert nicht lesbar"})
         e.push_back({"Datensatz", "KUNDEN.DB", kDamaged, p.block, p.record, what});
       // What writers leave and readers accept is a note: bytes behind the
       // end of a text, a date and a time stamp before the year 1.
       const Place n = PlaceOf(db, 7);
       const auto noteAt = [&](const char* field) { return n.offset + size_t(FieldOf(db, field).offset); };
       // The length 5 is needed because the text contains a zero byte, at which a plain C string
       // would end. The field then reads as 'Ab' with bytes left over behind the zero.
       Patch(db, noteAt("Name"), std::string("Ab\0xy", 5));
       Patch(db, noteAt("Datum"), BE32(uint32_t(-366) ^ 0x80000000u));
       // 1000.0 is one second into day 0. The value is positive, so only the top bit is set,
       // unlike the inverted values above.
       Patch(db, noteAt("Stempel"), BE64(std::bit_cast<uint64_t>(1000.0) | (uint64_t(1) << 63)));  // day 0
       for (const char* what : {"hinter dem Textende", "Datum vor dem 1.1.0001 (Tag -366)", "Zeitstempel vor dem 1.1.0001"})
         e.push_back({"Datensatz", "KUNDEN.DB", kNote, n.block, n.record, what});
       return e;
     },
     kDamaged},
    {"bytes that writers leave: notes, and the table stays sound", kOrders,
     [](const fs::path& db) -> std::vector<Expect> {
       // (POZNAMKA is in no index.)
       const Layout l = ReadLayout(db);
       // The third record of the block: past the 6-byte header and two records.
       const size_t rec = BlockOffset(db, l.chain[3]) + 6 + 2 * size_t(l.recordSize);
       Patch(db, rec + size_t(FieldOf(db, "POZNAMKA").offset), std::string("Ab\0\x11\x22", 5));
       return {{"Datensatz", "zakazky.db", kNote, l.chain[3], -1, "(nach 2 Zeichen)"}};
     },
     0},
    {"many bad values: a hundred listed, the rest counted", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const size_t ja = size_t(FieldOf(db, "Ja").offset);
       // All 120 records get the same bad byte. The first 100 are listed, so record 100 is still
       // named, and the other 20 are summed up in one finding without block and record.
       for (int i = 0; i < kSampleRecords; ++i) Patch(db, PlaceOf(db, i).offset + ja, std::string(1, char(0x42)));
       return {{"Datensatz", "KUNDEN.DB", kDamaged, -1, 100, "logischer Wert"},
               {"Datensatz", "KUNDEN.DB", kDamaged, 0, 0, "weitere 20 Befunde"}};
     },
     kDamaged},
    {"keys out of order", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const Place p = PlaceOf(db, 2);
       // The key is the first field, so the record's offset is also the key's. Record 3 gets 1000,
       // above all 120 keys, and the finding names record 4, whose key 4 no longer ascends.
       Patch(db, p.offset, BE32(1000u ^ 0x80000000u));
       return {{"Schlüsselfolge", "KUNDEN.DB", kDamaged, -1, 4, "nicht aufsteigend"}};
     },
     kDamaged},
    {"primary index stale", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       // Only the .PX is put back. It still counts the deleted record in its block, while the
       // secondary index has followed the deletion.
       StaleAfter({Companion(db, "PX")}, [&] { DeleteRecord(db, 2); });
       return {{"Primärindex", "KUNDEN.PX", kIndexOnly, -1, 0, "Datensätze in Block"}};
     },
     kIndexOnly},
    {"primary index missing", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       fs::remove(Companion(db, "PX"));
       return {{"Primärindex", "KUNDEN.PX", kIndexOnly, 0, 0, "fehlt"}};
     },
     kIndexOnly},
    {"secondary index stale", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       // Both files of the index are put back, because they belong together: the pair is
       // consistent in itself and differs from the table only in the name of record 5.
       StaleAfter({Companion(db, "X02"), Companion(db, "Y02")}, [&] { EditName(db, 5, "Zander"); });
       return {{"Sekundärindex", "KUNDEN.X02", kIndexOnly, 0, 0, "weicht im Feld 'Name'"}};
     },
     kIndexOnly},
    {"secondary index without its tree file", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       // The finding is reported under the X file, although it is the Y file that was removed.
       fs::remove(Companion(db, "Y02"));
       return {{"Sekundärindex", "KUNDEN.X02", kIndexOnly, 0, 0, "fehlt"}};
     },
     kIndexOnly},
    {"secondary index no longer fitting the table", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const fs::path x = Companion(db, "X02");
       // Makes sure that 0x78 is where the type of the first field stands. The patch below changes
       // just that byte, so the width stays and only the type contradicts the table.
       EXPECT_EQ(uint8_t(ReadFile(x)[0x78]), 0x01);  // the first field: Alpha
       Patch(x, 0x78, std::string(1, char(0x18)));     // now Bytes of the same width
       return {{"Sekundärindex", "KUNDEN.X02", kIndexOnly, 0, 0, "passt nicht mehr zur Tabelle"}};
     },
     kIndexOnly},
    {"Y file without X file", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       fs::remove(Companion(db, "X02"));
       return {{"Sekundärindex", "KUNDEN.Y02", kIndexOnly, 0, 0, "fehlt die X-Datei"}};
     },
     kIndexOnly},
    {".VAL out of date", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const fs::path val = Companion(db, "VAL");
       // XOR with a value other than 0 gives a different byte whatever stood there, so the patch
       // cannot come out as no change.
       Patch(val, 0, std::string(1, char(uint8_t(ReadFile(val)[0]) ^ 0x5A)));
       return {{"Gültigkeitsprüfungen", "KUNDEN.VAL", kIndexOnly, 0, 0, "veraltet"}};
     },
     kIndexOnly},
    {".VAL that cannot be decoded", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const fs::path val = Companion(db, "VAL");
       // Leaves 48 bytes. An out-of-date .VAL counts as index trouble, but one that cannot be
       // decoded counts as damage.
       fs::resize_file(val, 0x30);
       return {{"Gültigkeitsprüfungen", "KUNDEN.VAL", kDamaged, 0, 0, "nicht lesbar"}};
     },
     kDamaged},
    {".MB cut short", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const fs::path mbf = Companion(db, "MB");
       // The reference has to be decoded before the .MB is cut. Index 110 is a multiple of 10, so
       // its memo has 3000 characters and a block of its own.
       const BlobRef last = RefOf(db, 110, "Notiz");  // a block of its own near the end
       // Masking the low byte gives the start of the block. Only 100 bytes of it remain, too few
       // for the 3000 characters, so both the file and record 111 get a finding.
       fs::resize_file(mbf, (last.offsetAndIndex & 0xFFFFFF00u) + 100);
       return {{"BLOB-Datei", "KUNDEN.MB", kDamaged, -1, 0, "mitten in einer Einheit"},
               {"BLOB", "KUNDEN.DB", kDamaged, PlaceOf(db, 110).block, 111, "hinter dem Ende der BLOB-Datei"}};
     },
     kDamaged},
    {".MB gone", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       // Record 4 has its memo in a slot and record 11 in a block of its own; both need the file.
       // Short memos such as 'kurz' lie complete in the record.
       fs::remove(Companion(db, "MB"));
       return {{"BLOB", "KUNDEN.DB", kDamaged, PlaceOf(db, 3).block, 4, "die fehlt"},
               {"BLOB", "KUNDEN.DB", kDamaged, PlaceOf(db, 10).block, 11, "die fehlt"}};
     },
     kDamaged},
    {"BLOB in a freed block", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const BlobRef ref = RefOf(db, 20, "Notiz");
       // Confirms that this memo has a block of its own, so marking the whole block as free hits
       // exactly this BLOB.
       EXPECT_EQ(ref.offsetAndIndex & 0xFF, 0xFFu);
       // The first byte of a block gives its type, and 4 marks a free one. The reference in the
       // record is left as it was and now leads to free space.
       Patch(Companion(db, "MB"), ref.offsetAndIndex & 0xFFFFFF00u, std::string(1, char(4)));
       return {{"BLOB", "KUNDEN.DB", kDamaged, PlaceOf(db, 20).block, 21, "ist frei"}};
     },
     kDamaged},
    {"BLOB in a freed slot", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const BlobRef ref = RefOf(db, 3, "Notiz");
       const uint32_t slot = ref.offsetAndIndex & 0xFF;
       EXPECT_LT(slot, 64u);
       // A sub-allocated block has a 12-byte header followed by 5 bytes for each slot, so slot 2
       // would be described at 12 + 10 = 22. Zeroing these bytes frees the slot while the record
       // still refers to it.
       Patch(Companion(db, "MB"), (ref.offsetAndIndex & 0xFFFFFF00u) + 12 + 5 * slot, std::string(5, '\0'));
       return {{"BLOB", "KUNDEN.DB", kDamaged, PlaceOf(db, 3).block, 4, "ist frei"}};
     },
     kDamaged},
    {"BLOB reference past the end", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const Place p = PlaceOf(db, 6);
       const FieldDesc f = FieldOf(db, "Notiz");
       // The reference takes up the last kBlobTrailer bytes of the field, behind the part of the
       // text kept in the record.
       const size_t trailer = p.offset + size_t(f.offset) + size_t(f.width - kBlobTrailer);
       // Points 64 KiB past the end of the file. The low byte 0xFF claims a block of its own, and
       // the length of 5000 goes into the four bytes that follow. Both are stored low byte first,
       // unlike other field values.
       Patch32(db, trailer, uint32_t(fs::file_size(Companion(db, "MB")) + 0x10000) | 0xFF);
       Patch32(db, trailer + 4, 5000);
       return {{"BLOB", "KUNDEN.DB", kDamaged, p.block, 7, "hinter dem Ende der BLOB-Datei"}};
     },
     kDamaged},
    {"loop and impossible date: records are checked without the engine's open", nullptr,
     [](const fs::path& db) -> std::vector<Expect> {
       const Layout l = ReadLayout(db);
       // The third block links back to the first. Record 1 lies in the first block, ahead of the
       // changed link, so it can still be located afterwards.
       Patch16(db, BlockOffset(db, l.chain[2]), uint16_t(l.chain[0]));
       const Place p = PlaceOf(db, 0);
       // 5,000,000 days are more than 13,600 years, beyond the year 9999.
       Patch(db, p.offset + size_t(FieldOf(db, "Datum").offset), BE32(uint32_t(5'000'000) ^ 0x80000000u));
       return {{"Blockkette", "KUNDEN.DB", kDamaged, l.chain[2], -1, "im Kreis"},
               {"Datensatz", "KUNDEN.DB", kDamaged, p.block, 1, "unmögliches Datum"}};
     },
     kDamaged},
};

TEST(Verify, EveryKindOfDamageGivesItsFindingAndChangesNothing) {
  // One missing fixture skips the whole test, including the entries that work on the sample table.
  if (!fs::exists(FixturesRoot() / kOrders)) GTEST_SKIP() << "no fixtures at " << FixturesRoot();
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const fs::path db = d.fixture ? CopyTable(d.fixture, dir.path()) : MakeSample(dir.path());
    const std::vector<Expect> want = d.damage(db);
    // Taken after the damage, so that only what the verification does can count as a change.
    const auto before = PrepareAndStat(dir.path());
    const VerifyResult r = VerifyTableFamily(db.string());
    // This comes before the findings are looked at, directly after the call, so that nothing else
    // has touched the files in between.
    ExpectUnchanged(dir.path(), before);
    ExpectFound(r, want);
    EXPECT_EQ(r.ErrorLevel(), d.level) << Dump(r);
    if (std::string(d.name) == "header too damaged to decode") {
      EXPECT_EQ(r.findings.size(), 1u) << Dump(r);
    }
  }
}

// This also backs the entries above that use the sample: since the untouched sample gives no
// finding, not even a note, what they report comes from the damage.
TEST(Verify, SoundTablesGiveNoFinding) {
  TempDir dir;
  const fs::path db = MakeSample(dir.path());
  const auto before = PrepareAndStat(dir.path());
  const VerifyResult r = VerifyTableFamily(db.string());
  ExpectUnchanged(dir.path(), before);
  EXPECT_TRUE(r.findings.empty()) << Dump(r);
  EXPECT_EQ(r.ErrorLevel(), 0);
}

// ------------------------------------------------------------ real tables

// What the real tables give: their known inconsistencies (a keyed table
// shipped without its .PX, a .MB that is not there, out-of-date
// non-maintained indexes, the impossible dates of pxlib's type collection)
// and nothing else. Password-protected tables answer with their code.
struct Known {
  const char* table;
  int level;
  // Compared as a set, so several findings of the same kind in the same file count as one pair,
  // and their order does not matter.
  std::vector<std::pair<std::string, std::string>> findings;  // kind, file
};

const std::vector<Known>& KnownFindings() {
  // Built once and returned by reference. The search in the test below takes begin and end from
  // separate calls, which works only because both return the same vector.
  static const std::vector<Known> k = {
      {"lazarus-paradox/Build/FIRMA.DB", kIndexOnly, {{"Primärindex", "FIRMA.PX"}}},
      {"paradoxdriver/areas/STATES.DB", kIndexOnly, {{"Primärindex", "STATES.PX"}}},
      {"pyparadox/test.db", kIndexOnly, {{"Primärindex", "test.px"}}},
      {"rparadox/biolife.db", kIndexOnly, {{"Primärindex", "biolife.px"}}},
      {"rparadox/country.db", kIndexOnly, {{"Primärindex", "country.px"}}},
      {"paradoxdriver/joins/case.db", kIndexOnly, {{"Sekundärindex", "case.x01"}}},
      {"pdxreader/MEMBRE.DB", kDamaged, {{"BLOB", "MEMBRE.DB"}, {"Primärindex", "MEMBRE.PX"}}},
      {"pxlib/TypSammlung.DB", kIndexOnly, {{"Datensatz", "TypSammlung.DB"}, {"Sekundärindex", "TypSammlung.X0C"}}},
  };
  return k;
}

TEST(Verify, RealTablesGiveTheirKnownInconsistenciesAndNothingElse) {
  const std::vector<fs::path> tables = AllFixtureTables();
  if (tables.empty()) GTEST_SKIP() << "no fixtures at " << FixturesRoot();
  for (const fs::path& rel : tables) {
    SCOPED_TRACE(rel.string());
    VerifyResult r;
    try {
      r = VerifyTableFamily((FixturesRoot() / rel).string());
    } catch (const EDBEngineError& e) {
      // An engine error is accepted only if it is the code for encryption and the path says so;
      // any other code fails the test.
      EXPECT_EQ(e.Code(), dbierr::kEncrypted) << e.what();
      EXPECT_NE(rel.string().find("encrypt"), std::string::npos);
      continue;
    }
    const auto known = std::find_if(KnownFindings().begin(), KnownFindings().end(),
                                     [&](const Known& k) { return rel == k.table; });
    if (known == KnownFindings().end()) {
      // A table that is not in the list must give nothing at all, so a new fixture with an
      // inconsistency needs an entry there.
      EXPECT_TRUE(r.findings.empty()) << Dump(r);
      continue;
    }
    EXPECT_EQ(r.ErrorLevel(), known->level) << Dump(r);
    using Pairs = std::set<std::pair<std::string, std::string>>;
    Pairs got;
    for (const VerifyFinding& f : r.findings) got.insert({f.kind, f.file});
    const Pairs want(known->findings.begin(), known->findings.end());
    // Equality works in both directions: an unexpected pair fails, and so does a known one that is
    // no longer reported.
    EXPECT_EQ(got, want) << Dump(r);
  }
}

TEST(Verify, RealTablesThePxlibTypeCollectionHoldsDateAndTimestampBeforeYearOne) {
  const fs::path rel = "pxlib/TypSammlung.DB";
  if (!fs::exists(FixturesRoot() / rel)) GTEST_SKIP() << "fixture missing";
  const VerifyResult r = VerifyTableFamily((FixturesRoot() / rel).string());
  ExpectFound(r, {{"Datensatz", "TypSammlung.DB", kNote, -1, -1, "Datum vor dem 1.1.0001 (Tag -366)"},
                  {"Datensatz", "TypSammlung.DB", kNote, -1, -1, "Zeitstempel vor dem 1.1.0001 (-366 Tage)"},
                  {"Sekundärindex", "TypSammlung.X0C", kIndexOnly, 0, 0, "nicht gepflegter Index veraltet"}});
}

// ------------------------------------------------------------ secondary indexes

// The check of an X file in one walk (sums of hashes instead of a sorted
// copy) says what the regenerating check says: on every real index file,
// and on index files whose entries were swapped, changed or cut.
TEST(VerifySecondaryStreaming, AgreesWithTheRegeneratingCheck) {
  const std::vector<fs::path> tables = AllFixtureTables();
  if (tables.empty()) GTEST_SKIP() << "no fixtures at " << FixturesRoot();
  int files = 0;
  for (const fs::path& rel : tables) {
    // Declared outside the try block so that the opened table outlives it. Tables that do not open
    // are passed over here.
    std::unique_ptr<Table> t;
    try {
      t = std::make_unique<Table>((FixturesRoot() / rel).string(), OpenMode::SharedReadOnly);
    } catch (const EDBEngineError&) {
      continue;
    }
    for (const std::string& x : t->SecondaryIndexFiles()) {
      if (!IsXFile(x)) continue;
      SCOPED_TRACE(x);
      ++files;
      // The two checks return a text, empty if nothing is wrong. Comparing the texts demands the
      // same wording as well as the same verdict.
      for (const bool hints : {false, true})
        EXPECT_EQ(VerifySecondaryIndexStreaming(*t, x, hints), VerifySecondaryIndex(*t, x, hints));
    }
  }
  // Tables that fail to open are skipped silently above, so this lower bound keeps the comparison
  // from passing with hardly any file compared.
  EXPECT_GE(files, 30);

  // Damaged copies of an index of our own.
  struct Case {
    const char* name;
    std::function<void(const fs::path& x, const TableHeader& h)> damage;
  };
  // Counts entries from the first block of the file, so i has to stay below the number of entries
  // in that block.
  const auto entry = [](const TableHeader& h, int i) { return size_t(h.headerSize) + 6 + size_t(i) * h.recordSize; };
  // Each case defeats a simple test. A swap leaves any sum of hashes the same, so the order must
  // be checked. The changed key takes the last byte of Nr behind the 20 bytes of Name and makes it
  // 127, a key no record has. The doubled entry keeps the count and the order.
  const Case cases[] = {
      {"two entries swapped",
       [&](const fs::path& x, const TableHeader& h) {
         std::string b = ReadFile(x);
         // Kept aside because the next line overwrites it.
         const std::string first = b.substr(entry(h, 0), h.recordSize);
         b.replace(entry(h, 0), h.recordSize, b.substr(entry(h, 1), h.recordSize));
         b.replace(entry(h, 1), h.recordSize, first);
         WriteFile(x, b);
       }},
      {"a primary key changed",
       [&](const fs::path& x, const TableHeader& h) { Patch(x, entry(h, 3) + 20 + 3, std::string(1, char(0x7F))); }},
      {"the same entry twice (as many entries)",
       [&](const fs::path& x, const TableHeader& h) {
         std::string b = ReadFile(x);
         b.replace(entry(h, 4), h.recordSize, b.substr(entry(h, 5), h.recordSize));
         WriteFile(x, b);
       }},
      {"an entry fewer in block and header",
       [&](const fs::path& x, const TableHeader& h) {
         // Lowers addDataSize by one entry, which drops the last entry of the first block. The
         // header's count goes down with it, so the index agrees with itself and only the
         // comparison with the table can show the gap.
         Patch16(x, h.headerSize + 4, uint16_t(int16_t(getLE16(reinterpret_cast<const uint8_t*>(ReadFile(x).data()) + h.headerSize + 4)) - h.recordSize));
         Patch32(x, 6, h.numRecords - 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path db = MakeSample(dir.path());
    const fs::path x = Companion(db, "X02");
    const std::string bytes = ReadFile(x);
    // Decoded before the damage, so the cases get the intact sizes and the original number of
    // entries.
    const TableHeader h = DecodeHeader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                       bytes.size(), x.string());
    c.damage(x, h);
    Table t(db.string(), OpenMode::SharedReadOnly);
    const std::string streamed = VerifySecondaryIndexStreaming(t, x.string(), false);
    // Without this, two checks that both overlook the damage would agree and pass.
    EXPECT_FALSE(streamed.empty());
    EXPECT_EQ(streamed, VerifySecondaryIndex(t, x.string(), false));
  }
}

// ------------------------------------------------------------ the C entry

class Session {
 public:
  // Ties the handle to the object's lifetime, so TUExit runs even when a failed assertion leaves
  // the test early.
  Session() { EXPECT_EQ(TUInit(&h_), 0); }
  ~Session() { EXPECT_EQ(TUExit(h_), 0); }
  TUHandle h() const { return h_; }
  std::string Folder(const fs::path& db) const {
    char buf[4096];
    EXPECT_EQ(TURepairFolder(h_, db.c_str(), buf, sizeof buf), 0);
    return buf;
  }

 private:
  TUHandle h_ = 0;
};

// The verification table as the engine reads it back.
std::vector<VerifyFinding> ReadVerifyTable(const fs::path& path) {
  namespace vt = tutil::verifytable;
  TTable t;
  t.SetTableName(path.string());
  t.Open();
  std::vector<VerifyFinding> out;
  for (t.First(); !t.Eof(); t.Next()) {
    VerifyFinding f;
    f.file = t.Fields(vt::kFile).AsString();
    // A blank block or record is read as 0, the value a finding without a place carries, so the
    // rows can be compared directly with the findings in memory.
    f.block = t.Fields(vt::kBlock).IsNull() ? 0 : int32_t(t.Fields(vt::kBlock).AsInteger());
    f.record = t.Fields(vt::kRecord).IsNull() ? 0 : t.Fields(vt::kRecord).AsInteger();
    f.kind = t.Fields(vt::kKind).AsString();
    f.severity = int(t.Fields(vt::kSeverity).AsInteger());
    f.text = t.Fields(vt::kText).AsString();
    out.push_back(f);
  }
  t.Close();
  return out;
}

TEST(VerifyEntry, WritesTheVerificationTableIntoTheRepairFolderAndGivesTheErrorLevel) {
  TempDir dir;
  const fs::path db = MakeSample(dir.path());
  // A stale secondary index and a memo in a freed slot: one finding of each severity.
  StaleAfter({Companion(db, "X02"), Companion(db, "Y02")}, [&] { EditName(db, 5, "Zander"); });
  // Read after the edit of record 5, so the reference fits the table as it now stands.
  const BlobRef ref = RefOf(db, 3, "Notiz");
  Patch(Companion(db, "MB"), (ref.offsetAndIndex & 0xFFFFFF00u) + 12 + 5 * (ref.offsetAndIndex & 0xFF),
        std::string(5, '\0'));
  // Obtained directly from the verification as the reference for the C entry. As verifying changes
  // nothing, the second run sees the same files, and the rows are compared in the same order.
  const std::vector<VerifyFinding> expected = VerifyTableFamily(db.string()).findings;
  ASSERT_EQ(expected.size(), 2u);

  Session s;
  // Starts at -1, a value that is no error level, so a call that forgets to set it is noticed.
  int32_t level = -1;
  ASSERT_EQ(TUVerifyTable(s.h(), db.c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, &level), 0);
  EXPECT_EQ(level, 2);
  const fs::path vdb = fs::path(s.Folder(db)) / "VERIFY.DB";
  ASSERT_TRUE(fs::exists(vdb));
  const std::vector<VerifyFinding> back = ReadVerifyTable(vdb);
  ASSERT_EQ(back.size(), expected.size());
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].file, expected[i].file);
    EXPECT_EQ(back[i].block, expected[i].block);
    EXPECT_EQ(back[i].record, expected[i].record);
    EXPECT_EQ(back[i].kind, expected[i].kind);
    EXPECT_EQ(back[i].severity, expected[i].severity);
    EXPECT_EQ(back[i].text, expected[i].text);
  }

  // Its layout is the one the header describes, at level 7 in code page 1252.
  const NewTable schema = cli::ParseSchema(tutil::verifytable::kSchema);
  Table t(vdb.string(), OpenMode::SharedReadOnly);
  // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(t.Fields().size(), schema.fields.size());
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    EXPECT_EQ(t.Fields()[i].name, schema.fields[i].name);
    EXPECT_EQ(t.Fields()[i].type, schema.fields[i].type);
  }
  EXPECT_EQ(t.Header().Level(), 7);
  EXPECT_EQ(t.CodepageNumber(), 1252);
  EXPECT_EQ(t.Driver().name, "DBWINUS0");
}

TEST(VerifyEntry, ReplacesAnEarlierVerificationTableAndReportsASoundTableAsLevelZero) {
  TempDir dir;
  const fs::path db = MakeSample(dir.path());
  Session s;
  fs::remove(Companion(db, "PX"));
  int32_t level = -1;
  ASSERT_EQ(TUVerifyTable(s.h(), db.c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, &level), 0);
  EXPECT_EQ(level, 1);
  const fs::path vdb = fs::path(s.Folder(db)) / "VERIFY.DB";
  EXPECT_EQ(ReadVerifyTable(vdb).size(), 1u);
  // Rebuilds the missing .PX, which was the only fault, so the second run has nothing to report.
  ASSERT_EQ(RegenerateIndexesOf(db), 0);
  ASSERT_EQ(TUVerifyTable(s.h(), db.c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, &level), 0);
  EXPECT_EQ(level, 0);
  // The table exists but has no rows, which shows that the finding of the first run was replaced
  // and not added to.
  EXPECT_TRUE(ReadVerifyTable(vdb).empty());
  // A null error level is allowed.
  EXPECT_EQ(TUVerifyTable(s.h(), db.c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, nullptr), 0);
}

TEST(VerifyEntry, TablesThatCannotBeCheckedGiveTheEngineCodeAndNoRepairFolder) {
  TempDir dir;
  const fs::path db = MakeSample(dir.path());
  WriteFile(dir / "TEXT.DB", "kein Paradox, nur ein Text, der lang genug für einen Kopf wäre ...................");
  Session s;
  int32_t level = -1;
  EXPECT_EQ(TUVerifyTable(s.h(), (dir / "FEHLT.DB").c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, &level),
            dbierr::kNoSuchTable);
  EXPECT_EQ(TUVerifyTable(s.h(), (dir / "TEXT.DB").c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, &level),
            dbierr::kNotATable);
  {
    // Holds the table exclusively open only within this scope, so the calls after it no longer
    // meet the lock.
    TTable other("Other");
    other.SetTableName(db.string());
    other.SetExclusive(true);
    other.Open();
    EXPECT_EQ(TUVerifyTable(s.h(), db.c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, &level), dbierr::kLocked);
  }
  const fs::path encrypted = "paradoxdriver/encrypt/encrypted.db";
  if (fs::exists(FixturesRoot() / encrypted)) {
    const fs::path e = CopyTable(encrypted, dir.path());
    EXPECT_EQ(TUVerifyTable(s.h(), e.c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, &level), dbierr::kEncrypted);
  }
  // None of the failed calls has written to the level, so a caller must look at the return code
  // before using it. The same is checked again after the refused arguments.
  EXPECT_EQ(level, -1);
  EXPECT_FALSE(fs::exists(dir / "KWT-Reparatur"));
  // Arguments the entry refuses.
  EXPECT_EQ(TUVerifyTable(s.h(), db.c_str(), "PARADOX", "VERIFY.DB", "x", 0, &level), dbierr::kInvalidParam);
  // Each of these calls differs from a valid one in a single argument, so the code returned can be
  // traced to that argument.
  EXPECT_EQ(TUVerifyTable(s.h(), db.c_str(), "PARADOX", "VERIFY.DB", nullptr, 1, &level), dbierr::kInvalidParam);
  EXPECT_EQ(TUVerifyTable(s.h(), nullptr, "PARADOX", "VERIFY.DB", nullptr, 0, &level), dbierr::kInvalidParam);
  EXPECT_EQ(TUVerifyTable(s.h(), db.c_str(), "PARADOX", nullptr, nullptr, 0, &level), dbierr::kInvalidParam);
  EXPECT_EQ(TUVerifyTable(s.h(), db.c_str(), "DBASE", "VERIFY.DB", nullptr, 0, &level), dbierr::kNotSupported);
  // A handle other than the session's own. The sum is an int and is cast back to the 16 bits of a
  // handle.
  EXPECT_EQ(TUVerifyTable(uint16_t(s.h() + 100), db.c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, &level),
            dbierr::kInvalidParam);
  EXPECT_EQ(level, -1);
}

// Global because the callback is a plain function and gets no pointer to the test's own data.
std::vector<int> g_percents;
uint32_t Collect(uint32_t type, uint32_t, void* report) {
  // Other callback types are ignored. The percentage is a 16-bit number, low byte first, at a
  // fixed offset in the report buffer.
  if (type == cbGENPROGRESS) g_percents.push_back(getLE16(static_cast<const uint8_t*>(report) + kProgressPercentOffset));
  return cbrUSEDEF;
}

TEST(VerifyEntry, ReportsRisingPercentagesToTheRegisteredCallback) {
  if (!fs::exists(FixturesRoot() / kOrders)) GTEST_SKIP() << "fixture missing";
  TempDir dir;
  const fs::path db = CopyTable(kOrders, dir.path());
  Session s;
  uint8_t buffer[kProgressBufferSize] = {};
  ASSERT_EQ(DbiRegisterCallBack(nullptr, cbGENPROGRESS, 0, kProgressBufferSize, buffer, Collect), 0);
  // The list is shared state, so it is emptied right before the call whose reports are counted.
  g_percents.clear();
  const uint16_t r = TUVerifyTable(s.h(), db.c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, nullptr);
  // The registration refers to a buffer on this function's stack, so it is withdrawn before the
  // result is checked and before any later assertion can leave the test.
  ASSERT_EQ(DbiRegisterCallBack(nullptr, cbGENPROGRESS, 0, kProgressBufferSize, buffer, nullptr), 0);
  EXPECT_EQ(r, 0);
  ASSERT_GE(g_percents.size(), 5u);
  EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
  // Sorted and without equal neighbours means strictly rising: 5, 5, 10 would pass the line above
  // but fail here.
  EXPECT_EQ(std::adjacent_find(g_percents.begin(), g_percents.end()), g_percents.end());
  EXPECT_EQ(g_percents.back(), 100);
  // Some of them while the records are walked.
  EXPECT_TRUE(std::any_of(g_percents.begin(), g_percents.end(), [](int p) { return p > 6 && p < 60; }));
}

}  // namespace
}  // namespace kwt::test
