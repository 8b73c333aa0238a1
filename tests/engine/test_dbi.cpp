// The direct engine calls: restructure descriptor layout, packing, index
// regeneration and progress callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "cli/cli_commands.h"
#include "engine/dataset/dbi.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/addr32.h"
#include "engine/paradox/crtbldesc.h"
#include "engine/paradox/family.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_header.h"
#include "engine/text/codepage.h"
#include "tests/engine/table_check.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

using namespace kwt;
using kwt::test::TempDir;
using kwt::test::DumpOf;
using kwt::test::PackThroughDescriptor;
namespace fs = std::filesystem;

namespace {

// The callback is registered as a plain function pointer and can capture nothing, so it leaves its
// results in these globals. Tests clear g_percents before they register it.
std::vector<int> g_percents;
uint32_t g_lastType = 0;
uint32_t RecordProgress(uint32_t type, uint32_t, void* info) {
  g_lastType = type;
  // The percentage is read as 16 bits, low byte first, from the buffer that was handed over at
  // registration.
  const auto* b = static_cast<const uint8_t*>(info);
  g_percents.push_back(getLE16(b + kProgressPercentOffset));
  return cbrUSEDEF;
}

// A table with `n` records of which every third was deleted afterwards.
void MakeHoles(const fs::path& p, const std::string& schema, int n) {
  cli::Create(p.string(), schema);
  TTable t("T");
  t.SetTableName(p.string());
  t.Open();
  for (int i = 0; i < n; ++i) {
    t.Append();
    t.Fields(0).SetAsInteger(i + 1);
    t.Fields(1).SetAsString("Satz " + std::to_string(i));
    // The third column is optional. Its text grows from 0 to 49 * 60 = 2940 characters and starts
    // again every 50 records, so some memos are empty and others long.
    if (t.FieldCount() > 2) t.Fields(2).SetAsString(std::string(size_t(i % 50 * 60), 'm'));
    t.Post();
  }
  t.First();
  int k = 0;
  while (!t.Eof()) {
    // After Delete the cursor already stands on the following record, so Next is called only in
    // the other branch; calling it in both would skip records. With ten records, numbers 1, 4, 7
    // and 10 go.
    if (k++ % 3 == 0) {
      t.Delete();
      // Once the last record is gone there is nothing to stand on, so the loop ends without asking
      // Eof again.
      if (t.RecordCount() == 0) break;
    } else {
      t.Next();
    }
  }
  // The table must be closed before the callers pack it, since a pack is refused as locked while
  // another open exists.
  t.Close();
}

}  // namespace

TEST(CRTblDesc, LayoutOffsetsAndRoundTrip) {
  CRTblDescBytes b{};
  CRTblDesc d;
  // The 0x81 is a single OEM byte, not UTF-8; the name has to come back with the same bytes.
  d.tableName = "/daten/K\x81nden.DB";
  d.driverType = "PARADOX";
  d.auxTableName = "Rebuild.DB";
  d.packFlag = crt::kPackTrue;
  d.fieldCount = 3;
  d.fieldDescs = 0x12345678;
  d.indexCount = 1;
  d.indexDescs = 0x01020304;
  d.optParamCount = 2;
  d.optParamDescs = 0x0A0B0C0D;
  d.optData = 0x11223344;
  EncodeCRTblDesc(d, b.data());
  // The last field, optData, starts at 678 and takes four bytes, which gives 682.
  EXPECT_EQ(b.size(), 682u);
  // The comparison covers eight bytes, the seven letters and the terminating zero; the one for the
  // auxiliary table name likewise covers ten and one.
  EXPECT_EQ(std::memcmp(b.data() + 261, "PARADOX\0", 8), 0);
  EXPECT_EQ(std::memcmp(b.data() + 293, "Rebuild.DB\0", 11), 0);
  EXPECT_EQ(getLE16(b.data() + 620), 0xFFFF);
  EXPECT_EQ(getLE16(b.data() + 622), 3);
  EXPECT_EQ(getLE32(b.data() + 628), 0x12345678u);
  EXPECT_EQ(getLE16(b.data() + 632), 1);
  EXPECT_EQ(getLE32(b.data() + 638), 0x01020304u);
  EXPECT_EQ(getLE16(b.data() + 672), 2);
  EXPECT_EQ(getLE32(b.data() + 674), 0x0A0B0C0Du);
  EXPECT_EQ(getLE32(b.data() + 678), 0x11223344u);
  const CRTblDesc back = DecodeCRTblDesc(b.data());
  EXPECT_EQ(back.tableName, d.tableName);
  EXPECT_EQ(back.fieldDescs, d.fieldDescs);
  // The pack flag is set, but the counts for fields, indexes and options are too, so this is more
  // than a pack.
  EXPECT_FALSE(back.IsPackOnly());

  CRTblDesc pack;
  pack.tableName = "x.db";
  pack.driverType = "PARADOX";
  pack.packFlag = crt::kPackTrue;
  // The buffer still holds the first descriptor. IsPackOnly is true afterwards only if encoding
  // clears the old counts and addresses as well.
  EncodeCRTblDesc(pack, b.data());
  EXPECT_TRUE(DecodeCRTblDesc(b.data()).IsPackOnly());
  b[600] = 1;  // a reserved byte set: not a plain pack request
  EXPECT_FALSE(DecodeCRTblDesc(b.data()).IsPackOnly());
}

TEST(Addr32, AddressesRoundTripThroughThirtyTwoBits) {
  void* p = Alloc32(893 * 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(FromAddr32(ToAddr32(p)), p);
  // Writing the whole length shows that the block is usable to its end, not just at its address.
  std::memset(p, 0xAB, 893 * 3);
  Free32(p);
  EXPECT_EQ(ToAddr32(nullptr), 0u);
  EXPECT_EQ(Alloc32(0), nullptr);
}

TEST(Pack, ReclaimsDeletedRecordsAndKeepsEverythingElse) {
  for (const char* schema : {"Nr:I, Name:A20, Notiz:M10", "*Nr:I, Name:A20, Notiz:M10"}) {
    SCOPED_TRACE(schema);
    TempDir dir;
    const fs::path p = dir / "Kunden.DB";
    MakeHoles(p, schema, 2000);
    const std::string before = DumpOf(p);
    const auto sizeBefore = fs::file_size(p);
    const std::string mbBefore = kwt::test::ReadFile(dir / "Kunden.MB");
    // The header bytes are kept from before the pack, to be compared one by one at the offsets
    // listed below.
    const std::string headBefore = kwt::test::ReadFile(p).substr(0, 0x78);

    g_percents.clear();
    std::vector<uint8_t> buffer(kProgressBufferSize);
    // The buffer belongs to the caller and has to live until the callback is removed again.
    ASSERT_EQ(DbiRegisterCallBack(nullptr, cbGENPROGRESS, 0, kProgressBufferSize, buffer.data(), RecordProgress), 0);
    CRTblDescBytes desc{};
    CRTblDesc d;
    d.tableName = p.string();
    d.driverType = "PARADOX";
    d.packFlag = crt::kPackTrue;
    EncodeCRTblDesc(d, desc.data());
    EXPECT_EQ(DbiDoRestructure(DefaultDatabase(), 1, desc.data(), nullptr, nullptr, nullptr, 0), 0);
    // Registering a null function removes the callback. Without this the registration would
    // outlast the buffer, which ends with this pass of the loop.
    ASSERT_EQ(DbiRegisterCallBack(nullptr, cbGENPROGRESS, 0, kProgressBufferSize, buffer.data(), nullptr), 0);

    EXPECT_EQ(DumpOf(p), before);
    EXPECT_LT(fs::file_size(p), sizeBefore);
    // The memo file must stay byte for byte the same, because the packed records keep their old
    // references into it.
    EXPECT_EQ(kwt::test::ReadFile(dir / "Kunden.MB"), mbBefore);  // BLOB references stay valid
    const std::string head = kwt::test::ReadFile(p).substr(0, 0x78);
    // Level, block size, sort order, auto-increment, 0x2E and code page kept.
    for (int off : {0x00, 0x02, 0x04, 0x05, 0x21, 0x23, 0x29, 0x2E, 0x39, 0x49, 0x6A})
      EXPECT_EQ(head[size_t(off)], headBefore[size_t(off)]) << "offset " << off;
    Table t(p.string(), OpenMode::Shared);
    EXPECT_EQ(t.Header().firstFreeBlock, 0);
    EXPECT_EQ(t.Header().fileBlocks, t.BlockCount());
    // The last block is left out: it takes the remainder and may be partly filled. MakeHoles
    // leaves 2000 - 667 = 1333 records to spread.
    for (int b = 0; b + 1 < t.BlockCount(); ++b) EXPECT_EQ(t.BlockRecords(b), t.Header().RecordsPerBlock());
    if (t.KeyFieldCount()) {
      // The primary index has one leaf entry per data block, holding the number of records in that
      // block and the key of its first record. The key compared is the four raw bytes of the
      // integer Nr.
      const auto leaves = ReadIndexLeaves((dir / "Kunden.PX").string());
      ASSERT_EQ(int(leaves.size()), t.BlockCount());
      for (int b = 0; b < t.BlockCount(); ++b) {
        EXPECT_EQ(leaves[size_t(b)].count, t.BlockRecords(b));
        EXPECT_EQ(leaves[size_t(b)].key, std::string(reinterpret_cast<const char*>(t.Record({b, 0})), 4));
      }
    }
    ASSERT_FALSE(g_percents.empty());
    EXPECT_EQ(g_lastType, cbGENPROGRESS);
    // Repeated percentages are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
    EXPECT_EQ(g_percents.back(), 100);
    // No temporary files are left behind.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().string().find(".kwt-"), std::string::npos) << e.path();
  }
}

// The descriptor names the table's file as the file system spells it, in
// the folder of the database the call is made on (or as a path): a name
// with letters beyond code page 850, or a folder longer than the
// descriptor's 260 bytes, reaches the table.
TEST(Pack, TableNameInTheDatabasesFolderAsTheFileSystemSpellsIt) {
  TempDir dir;
  std::string deep = "Kundenübersicht Dřevo €";
  while (deep.size() < 300) deep += "/Ordner-mit-langem-Namen";
  fs::create_directories(dir / deep);
  const fs::path p = dir / deep / "Kundenübersicht Кириллица.DB";
  MakeHoles(p, "Nr:I, Name:A20", 100);
  const std::string before = DumpOf(p);
  const auto packed = [&](hDBIDb db, const std::string& name) {
    CRTblDesc d;
    d.tableName = name;
    d.driverType = "PARADOX";
    d.packFlag = crt::kPackTrue;
    CRTblDescBytes desc{};
    EncodeCRTblDesc(d, desc.data());
    return DbiDoRestructure(db, 1, desc.data(), nullptr, nullptr, nullptr, 0);
  };
  const std::string folder = (dir / deep).string();
  // Only the file name goes into the descriptor; the long folder reaches the engine through the
  // database handle.
  EXPECT_EQ(packed(DatabaseOf(folder), p.filename().string()), 0);
  EXPECT_EQ(packed(DatabaseOf(folder + "/"), p.filename().string()), 0);
  // Trailing slashes make no difference: the same folder gives the same handle.
  EXPECT_EQ(DatabaseOf(folder), DatabaseOf(folder + "//"));
  EXPECT_EQ(DumpOf(p), before);
  // A name that begins with '/' is a path, whatever the database.
  TempDir short_;
  const fs::path q = short_ / "Dřevo.DB";
  MakeHoles(q, "Nr:I, Name:A20", 100);
  const std::string beforeQ = DumpOf(q);
  EXPECT_EQ(packed(DatabaseOf(folder), q.string()), 0);
  EXPECT_EQ(packed(DefaultDatabase(), q.string()), 0);
  EXPECT_EQ(DumpOf(q), beforeQ);
  // The name's bytes are taken as they are: in the OEM code page, Dřevo
  // cannot be written, and Übersicht names another file.
  const fs::path u = short_ / "Übersicht.DB";
  MakeHoles(u, "Nr:I, Name:A20", 10);
  EXPECT_EQ(packed(DatabaseOf(short_.path().string()), Codepage::Get(kOemCodepage)->FromUtf8("Übersicht.DB")),
            dbierr::kNoSuchTable);
  EXPECT_EQ(packed(DatabaseOf(short_.path().string()), "Übersicht.DB"), 0);
  // An empty name is a bad parameter, not a missing table.
  EXPECT_EQ(packed(DatabaseOf(folder), ""), dbierr::kInvalidParam);
  // The table component's database is the one of its folder.
  TTable t("Table1");
  t.SetTableName(p.string());
  t.Open();
  EXPECT_EQ(t.DBHandle(), DatabaseOf(folder));
  t.Close();
  // The handle exists only while the table is open.
  EXPECT_THROW(t.DBHandle(), std::exception);
}

TEST(Pack, RefusalsComeAsResultCodes) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  MakeHoles(p, "Nr:I, Name:A20", 10);
  CRTblDesc d;
  d.tableName = p.string();
  d.driverType = "PARADOX";
  d.packFlag = crt::kPackTrue;
  CRTblDescBytes desc{};
  // Another open of the table: locked.
  {
    // The holder lives in this block only, so its lock is gone before the calls below, which must
    // fail for reasons of their own.
    TTable holder("Holder");
    holder.SetTableName(p.string());
    holder.Open();
    EncodeCRTblDesc(d, desc.data());
    const DBIResult r = DbiDoRestructure(DefaultDatabase(), 1, desc.data(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(r, dbierr::kLocked);
    try {
      // Check turns a result code into an exception; reaching FAIL would mean that it let the
      // error pass.
      Check(r);
      FAIL();
    } catch (const EDBEngineError& e) {
      EXPECT_NE(std::string(e.what()).find("gesperrt"), std::string::npos);
    }
  }
  // A structure change is not supported (yet): a result code, nothing changes.
  const std::string before = kwt::test::ReadFile(p);
  d.fieldCount = 1;
  EncodeCRTblDesc(d, desc.data());
  EXPECT_EQ(DbiDoRestructure(DefaultDatabase(), 1, desc.data(), nullptr, nullptr, nullptr, 0), dbierr::kNotSupported);
  // The count goes back to zero so that the driver type alone causes the next refusal.
  d.fieldCount = 0;
  d.driverType = "DBASE";
  EncodeCRTblDesc(d, desc.data());
  EXPECT_EQ(DbiDoRestructure(DefaultDatabase(), 1, desc.data(), nullptr, nullptr, nullptr, 0), dbierr::kNotSupported);
  // The driver type is still the unsupported one, yet the answer is kInvalidParam: the number of
  // descriptors is checked first.
  EXPECT_EQ(DbiDoRestructure(DefaultDatabase(), 2, desc.data(), nullptr, nullptr, nullptr, 0), dbierr::kInvalidParam);
  EXPECT_EQ(kwt::test::ReadFile(p), before);
  // The supported driver type is restored, otherwise the call would not get as far as looking for
  // the file.
  d.driverType = "PARADOX";
  d.tableName = (dir / "fehlt.db").string();
  EncodeCRTblDesc(d, desc.data());
  EXPECT_EQ(DbiDoRestructure(DefaultDatabase(), 1, desc.data(), nullptr, nullptr, nullptr, 0), dbierr::kNoSuchTable);
}

TEST(RegenIndexes, RebuildsAMissingOrBrokenPrimaryIndex) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  MakeHoles(p, "*Nr:I, Name:A20", 3000);
  // The index that was kept up to date through all inserts and deletes is the reference; the
  // regenerated file must equal it byte for byte.
  const std::string px = kwt::test::ReadFile(dir / "T.PX");
  fs::remove(dir / "T.PX");
  TTable t("Table1");
  t.SetTableName(p.string());
  // Regeneration works on the handle of an open table, here opened exclusively and without its .PX
  // file.
  t.SetExclusive(true);
  t.Open();
  g_percents.clear();
  std::vector<uint8_t> buffer(kProgressBufferSize);
  DbiRegisterCallBack(nullptr, cbGENPROGRESS, 7, kProgressBufferSize, buffer.data(), RecordProgress);
  EXPECT_EQ(DbiRegenIndexes(t.Handle()), 0);
  DbiRegisterCallBack(nullptr, cbGENPROGRESS, 7, kProgressBufferSize, buffer.data(), nullptr);
  t.Close();
  EXPECT_EQ(kwt::test::ReadFile(dir / "T.PX"), px);
  EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
  EXPECT_EQ(g_percents.back(), 100);
  EXPECT_EQ(DbiRegenIndexes(nullptr), dbierr::kInvalidParam);
}

TEST(Progress, CallbackRegistrationValidatesItsArguments) {
  std::vector<uint8_t> small(10);
  EXPECT_EQ(DbiRegisterCallBack(nullptr, cbGENPROGRESS, 0, 10, small.data(), RecordProgress), dbierr::kInvalidParam);
  // The buffer is too short here as well, but the unsupported callback type decides the result.
  EXPECT_EQ(DbiRegisterCallBack(nullptr, 5, 0, 10, small.data(), RecordProgress), dbierr::kNotSupported);
  g_percents.clear();
  // With no callback registered this does nothing. The test counts on earlier ones having removed
  // theirs.
  ReportProgress(50);  // nothing registered
  EXPECT_TRUE(g_percents.empty());
}

TEST(PackAndRegen, LargeTableIndexesEqualARebuildAfterPacking) {
  // Enough entries for the index sort to split its input, keys sharing long
  // prefixes, a case-insensitive and a descending index: after packing, every
  // index file equals one regenerated from the packed data, block numbers
  // included.
  TempDir dir;
  const fs::path p = dir / "Gross.DB";
  {
    TTable t("T");
    t.SetTableName(p.string());
    t.FieldDefs().Add("Nr", ftInteger);
    t.FieldDefs().Add("Name", ftString, 20);
    t.FieldDefs().Add("Wert", ftInteger);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.IndexDefs().Add("NameNr", "Name;Nr", ixCaseInsensitive);
    t.IndexDefs().Add("WertAb", "Wert", ixDescending);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 40000; ++i) {
      t.Append();
      t.Fields(0).SetAsInteger(i + 1);
      // The common part has 19 characters and the letter fills the field's 20. Even i take the
      // capital G and the letters a, c, e, odd i the small g and b, d, f, so only a comparison
      // that ignores case puts the two groups in alternation. Nr separates the many equal names.
      t.Fields(1).SetAsString(std::string(i % 2 ? "gemeinsamer Anfang " : "Gemeinsamer Anfang ") + char('a' + i % 26));
      // 7919 shares no factor with 1000, so each value from 0 to 999 occurs 40 times, in scattered
      // order: 0, 919, 838 and so on. The descending index thus gets many duplicates.
      t.Fields(2).SetAsInteger((i * 7919) % 1000);
      t.Post();
    }
    t.First();
    for (int k = 0; !t.Eof();) {
      // The first of every five records goes: 8000 of 40000, which leaves the 32000 checked below.
      if (k++ % 5 == 0)
        t.Delete();
      else
        t.Next();
    }
    t.Close();
  }
  const std::string before = DumpOf(p);
  ASSERT_EQ(PackThroughDescriptor(p), 0);
  EXPECT_EQ(DumpOf(p), before);
  Table t(p.string(), OpenMode::Shared);
  EXPECT_EQ(t.RecordCount(), 32000u);
  int verified = 0;
  for (const std::string& f : t.SecondaryIndexFiles()) {
    // Each secondary index has two files; the check is started from the X file, so the Y file is
    // passed over.
    if (!IsXFile(f)) continue;
    EXPECT_EQ(VerifySecondaryIndex(t, f, true), "") << f;
    ++verified;
  }
  // Counting the checks keeps the loop from passing with nothing verified; the two are NameNr and
  // WertAb.
  EXPECT_EQ(verified, 2);
}

TEST(PackAndRegen, SecondaryIndexesAreRebuiltFromTheData) {
  for (const char* rel : {"paradoxdriver/db/CUSTOMER.DB", "paradox-reader-cs/zakazky.db",
                          "lazarus-paradox/Build/CARIKRT.DB", "ttg/DIC/BDESDD.DB", "pxlib/TypSammlung.DB"}) {
    if (!fs::exists(kwt::test::FixturesRoot() / rel)) continue;
    SCOPED_TRACE(rel);
    TempDir dir;
    // The work is done on a copy, as both steps rewrite files.
    const fs::path p = kwt::test::CopyTable(rel, dir.path());
    const std::string before = DumpOf(p);
    // Regeneration first (stale hints and out-of-date indexes are mended),
    // then packing moves records to new blocks and builds them again.
    for (int step = 0; step < 2; ++step) {
      if (step == 0) {
        TTable t("Table1");
        t.SetTableName(p.string());
        t.SetExclusive(true);
        t.Open();
        ASSERT_EQ(DbiRegenIndexes(t.Handle()), 0);
        // The pack in the next step needs the table closed.
        t.Close();
      } else {
        ASSERT_EQ(PackThroughDescriptor(p), 0);
      }
      EXPECT_EQ(DumpOf(p), before);
      Table t(p.string(), OpenMode::Shared);
      // Each fixture here must have a secondary index, or the loop below would check nothing.
      ASSERT_FALSE(t.SecondaryIndexFiles().empty());
      for (const std::string& f : t.SecondaryIndexFiles()) {
        if (!IsXFile(f)) continue;
        EXPECT_EQ(VerifySecondaryIndex(t, f, true), "") << f << " step " << step;
      }
    }
  }
}
