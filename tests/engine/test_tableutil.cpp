// The binding of the table utility library (loading, the wrappers, the
// progress callback, the utility session object), the OEM conversion and
// the packing routine, and the repair's descriptor as the library sees it.
// The library is the stand-in of tests/fake_tutil.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>

#include "commands/index_pack.h"
#include "commands/repair.h"
#include "engine/dataset/dbi.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/crtbldesc.h"
#include "tableutil/bde_util.h"
#include "tableutil/binding.h"
#include "tableutil/pack.h"
#include "tests/fake_tutil/fake_control.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// The message that the engine result check gives for `result`.
std::string CheckMessage(TUResult result) {
  try {
    Check(result);
  } catch (const EDBEngineError& e) {
    return e.what();
  }
  return "(kein Fehler)";
}

class RecordingBar : public TUtilProgressBar {
 public:
  void SetPosition(int position) override { this->position = position; }
  int position = -1;
};

std::array<void*, 10> Entries(const TUtilBinding& b) {
  return {reinterpret_cast<void*>(b.TUInit),           reinterpret_cast<void*>(b.TUVerifyTable),
          reinterpret_cast<void*>(b.TURebuildTable),   reinterpret_cast<void*>(b.TUGetCRTblDescCount),
          reinterpret_cast<void*>(b.TUFillCRTblDesc),  reinterpret_cast<void*>(b.TUFillCURProps),
          reinterpret_cast<void*>(b.TUGetExtTblProps), reinterpret_cast<void*>(b.TUExit),
          reinterpret_cast<void*>(b.TUGetErrorString), reinterpret_cast<void*>(b.TURepairFolder)};
}

constexpr const char* kEntryNames[10] = {"TUInit",         "TUVerifyTable",    "TURebuildTable",
                                         "TUGetCRTblDescCount", "TUFillCRTblDesc", "TUFillCURProps",
                                         "TUGetExtTblProps", "TUExit",        "TUGetErrorString",
                                         "TURepairFolder"};

TEST(TUtilBinding, FirstCallLoadsUnloadForgetsEverythingAndTheNextCallLoadsAgain) {
  FakeTUtil fake;
  ASSERT_EQ(TUtilState().handle, nullptr);
  for (void* entry : Entries(TUtilState())) EXPECT_EQ(entry, nullptr);

  TUHandle session = 0;
  ASSERT_EQ(TUInit(&session), 0);
  EXPECT_EQ(session, 1);
  ASSERT_NE(TUtilState().handle, nullptr);
  // Every entry is the library's symbol of that name.
  void* lib = ::dlopen(kFakeTUtil, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  const auto entries = Entries(TUtilState());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(entries[size_t(i)], ::dlsym(lib, kEntryNames[i])) << kEntryNames[i];
  ::dlclose(lib);  // only the reference taken here

  UnloadTUtil();
  EXPECT_EQ(TUtilState().handle, nullptr);
  for (void* entry : Entries(TUtilState())) EXPECT_EQ(entry, nullptr);

  // The library stayed in the process: its session is still open.
  EXPECT_EQ(TUExit(session), 0);
  EXPECT_NE(TUtilState().handle, nullptr);
  EXPECT_EQ(fake.Log(), "TUInit 1\nTUExit 1\n");
}

TEST(TUtilBinding, MissingLibraryOrEntryGivesAGermanMessageInsteadOfACall) {
  {
    FakeTUtil missing(kNoSuchTUtil);
    EXPECT_FALSE(LoadTUtil());
    EXPECT_EQ(TUtilState().handle, nullptr);
    TUHandle session = 0;
    const std::string message = CheckMessage(TUInit(&session));
    EXPECT_EQ(message.rfind("Die Hilfsbibliothek libkwt_no_such_tutil.so wurde nicht gefunden", 0), 0u) << message;
    // The utility session object refuses to be made.
    try {
      TBDEUtil util;
      ADD_FAILURE() << "no session without the library";
    } catch (const EDBEngineError& e) {
      EXPECT_NE(std::string(e.what()).find("wurde nicht gefunden"), std::string::npos) << e.what();
    }
  }
  {
    FakeTUtil lacking(kFakeTUtilWithoutFill);
    EXPECT_TRUE(LoadTUtil());
    EXPECT_EQ(TUtilState().TUFillCRTblDesc, nullptr);
    EXPECT_NE(TUtilState().TUInit, nullptr);
    EXPECT_NE(TUtilState().TURebuildTable, nullptr);
    CRTblDescBytes desc{};
    EXPECT_EQ(CheckMessage(TUFillCRTblDesc(1, desc.data(), "/x/K.DB", nullptr)),
              "Die Hilfsbibliothek libfake_tutil_nofill.so enthält den Eintrag TUFillCRTblDesc nicht");
  }
}

TEST(TUtilBinding, ProgressCallbackMovesTheBarForProgressReportsOnly) {
  FakeTUtil fake;
  RecordingBar bar;
  ASSERT_TRUE(LoadTUtilWithProgress(&bar));
  const struct {
    uint32_t type;
    uint8_t kind;
    uint16_t percent;
    int barAfter;
  } cases[] = {
      {cbGENPROGRESS, 8, 50, 50}, {cbGENPROGRESS, 3, 70, 50}, {cbGENPROGRESS, 0, 10, 10},
      {cbGENPROGRESS, 1, 11, 11}, {cbGENPROGRESS, 2, 12, 12}, {cbGENPROGRESS, 255, 13, 12},
      {22, 0, 90, 12},            {24, 8, 91, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.kind));
    uint8_t report[kProgressBufferSize] = {};
    report[kProgressPercentOffset] = uint8_t(c.percent);
    report[kProgressPercentOffset + 1] = uint8_t(c.percent >> 8);
    report[kProgressKindOffset] = c.kind;
    EXPECT_EQ(ProgressCallback(c.type, 0, report), 0u);
    EXPECT_EQ(bar.position, c.barAfter);
  }
  // The bar outlives the unloading; a bar that dies is forgotten.
  UnloadTUtil();
  EXPECT_EQ(TUtilState().progressBar, &bar);
  {
    RecordingBar shortLived;
    LoadTUtilWithProgress(&shortLived);
  }
  EXPECT_EQ(TUtilState().progressBar, nullptr);
}

TEST(TUtilBinding, SessionObjectRegistersProgressAndPassesResultsThroughTheCheck) {
  FakeTUtil fake;
  RecordingBar bar;
  LoadTUtilWithProgress(&bar);
  auto* util = new TBDEUtil;
  EXPECT_EQ(util->SessionHandle, 1);
  for (uint8_t b : util->ProgressBuffer) ASSERT_EQ(b, 0);
  util->RegisterProgress();
  ReportProgress(40);
  EXPECT_EQ(bar.position, 40);
  util->UnregisterProgress();
  ReportProgress(60);
  EXPECT_EQ(bar.position, 40);
  // Closing the session fails: the engine's message of the library's result.
  fake.Fail("TUExit", 0, dbierr::kCorruptData);
  try {
    delete util;
    ADD_FAILURE() << "TUExit failed unnoticed";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(std::string(e.what()), "Beschädigte Tabellendaten.\nTestbibliothek: TUExit gescheitert");
  }
  fake.Fail("TUInit", 0, dbierr::kTableFull);
  EXPECT_THROW(TBDEUtil(), EDBEngineError);
  EXPECT_EQ(fake.Log(), "TUInit 1\nTUExit 1 -> " + std::to_string(dbierr::kCorruptData) + "\nTUInit -> " +
                            std::to_string(dbierr::kTableFull) + "\n");
}

TEST(AnsiToOem, ConvertsCodePage1252To850ByteForByte) {
  const struct {
    std::string ansi;
    std::string oem;
  } cases[] = {
      {"", ""},
      {"\xFC", "\x81"},                      // ü
      {"Gr\xFC\xDF" "e.DB", "Gr\x81\xE1" "e.DB"},  // Grüße
      {"/daten/\xC4rzte.DB", "/daten/\x8Erzte.DB"},  // Ä
  };
  for (const auto& c : cases) {
    std::string oem = "unchanged?";
    AnsiToOemStr(c.ansi, oem);
    EXPECT_EQ(oem, c.oem) << c.ansi;
    EXPECT_EQ(oem.size(), c.ansi.size());
  }
  // The euro sign has no place in code page 850.
  std::string oem;
  try {
    AnsiToOemStr("Preis\x80.DB", oem);
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kCharNotInCodepage);
  }
}

TEST(PackTable, DescriptorHoldsTheFileNameAsSpelledParadoxAndThePackFlagAndNothingElse) {
  // Any character a file name may hold, in the bytes the file system has:
  // letters beyond code page 850 and bytes that are no UTF-8 alike.
  for (const std::string& name : {std::string("Kunden.DB"), std::string("B\xC3\xBC" "cher \xE2\x82\xAC.DB"),
                                 std::string("D\xC5\x99" "evo.DB"), std::string("\xD0\x9A\xD0\xB8.DB"),
                                 std::string("K\xFCnden.DB")}) {
    SCOPED_TRACE(name);
    CRTblDescBytes desc;
    desc.fill(0xEE);
    PreparePackDesc(name, desc);
    CRTblDescBytes expected{};
    std::memcpy(expected.data() + crt::kTableName, name.data(), name.size());
    std::memcpy(expected.data() + crt::kDriverType, "PARADOX", 7);
    expected[crt::kPackFlag] = 0xFF;
    expected[crt::kPackFlag + 1] = 0xFF;
    EXPECT_EQ(desc, expected);
  }
  // 260 bytes fit with their zero; a longer name is refused, never cut to
  // another name, and the descriptor is left as it was.
  const std::string longest(260, 'x');
  CRTblDescBytes desc{};
  EXPECT_NO_THROW(PreparePackDesc(longest, desc));
  desc.fill(0xEE);
  EXPECT_THROW(PreparePackDesc(longest + "y", desc), EDBEngineError);
  EXPECT_EQ(desc[0], 0xEE);
}

// The window's and kwt-cli's packing and index regeneration in folders
// whose names code page 850 cannot hold, whose bytes are no UTF-8, or whose
// path is longer than the descriptor's 260 bytes: no character and no
// length is lost.
TEST(PackTable, PacksUnderEveryPathAndReopensAlsoAfterAFailedRestructure) {
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += "/Verzeichnis-mit-einem-langen-Namen-Nummer-" + std::to_string(i);
  const std::vector<std::string> folders = {
      "B\xC3\xBC" "cher",                                 // ü: code page 850 has it
      "D\xC5\x99" "evo \xE2\x82\xAC \xD0\x9A\xD0\xB8",    // ř, €, Cyrillic: it has not
      "K\xFCnden",                                        // Latin-1 bytes, no UTF-8
      deep.substr(1),                                     // more than 260 bytes with the table's name
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    TempDir dir;
    fs::create_directories(dir / folder);
    const fs::path table = dir / folder / "Kunden.DB";
    if (folder == folders.back()) {
      ASSERT_GT(table.string().size(), 260u);
    }
    std::string csv = "Nr,Name\r\n";
    for (int i = 1; i <= 600; ++i) csv += std::to_string(i) + ",Name " + std::to_string(i) + "\r\n";
    Make(table, "*Nr:I, Name:A40", csv);
    TTable t("Table1");
    t.SetTableName(table.string());
    t.Open();
    for (t.First(); !t.Eof();) {
      if (t.Fields(0).AsInteger() % 3 != 0) t.Delete();
      else t.Next();
    }
    t.Close();
    const std::string kept = DumpOf(table);
    const auto sizeBefore = fs::file_size(table);

    t.SetExclusive(true);
    t.Open();
    EXPECT_EQ(PackTable(t), 0) << CheckMessage(PackTable(t));
    EXPECT_TRUE(t.Active());
    EXPECT_TRUE(t.Exclusive());
    EXPECT_EQ(t.RecordCount(), 200);
    t.Close();
    EXPECT_EQ(DumpOf(table), kept);
    EXPECT_LT(fs::file_size(table), sizeBefore);
    t.SetExclusive(false);
    // The commands as the window and kwt-cli run them.
    fs::remove(dir / folder / "Kunden.PX");
    RegenerateIndexesAt(t, table.string(), {});
    EXPECT_TRUE(fs::exists(dir / folder / "Kunden.PX"));
    bool done = false;
    PackTableAt(t, table.string(), [&] { done = t.Active() && t.Exclusive(); });
    EXPECT_TRUE(done);
    EXPECT_FALSE(t.Active());
    EXPECT_FALSE(t.Exclusive());
    EXPECT_EQ(DumpOf(table), kept);
  }

  // Damaged: the third record gets the key of the second. The engine
  // refuses to pack it; the table is open again all the same.
  TempDir dir;
  const fs::path table = dir / "Kunden.DB";
  Make(table, "*Nr:I, Name:A40", "Nr,Name\r\n1,a\r\n2,b\r\n3,c\r\n");
  std::string b = ReadFile(table);
  const int headerSize = int(uint8_t(b[2])) | (int(uint8_t(b[3])) << 8);
  const int recordSize = int(uint8_t(b[0])) | (int(uint8_t(b[1])) << 8);
  std::copy_n(b.begin() + headerSize + 6 + recordSize, 4, b.begin() + headerSize + 6 + 2 * recordSize);
  WriteFile(table, b);
  TTable t("Table1");
  t.SetTableName(table.string());
  t.SetExclusive(true);
  t.Open();
  const DBIResult r = PackTable(t);
  EXPECT_EQ(r, dbierr::kCorruptData);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(CheckMessage(r).rfind("Beschädigte Tabellendaten", 0), 0u) << CheckMessage(r);
  t.Close();
  EXPECT_EQ(ReadFile(table), b);
  // The shared command raises the engine's message and lets the table go.
  t.SetExclusive(false);
  bool done = false;
  try {
    PackTableAt(t, table.string(), [&] { done = true; });
    ADD_FAILURE() << "packed a damaged table";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kCorruptData);
  }
  EXPECT_FALSE(done);
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Exclusive());
  EXPECT_EQ(ReadFile(table), b);
}

class NoMessages : public RepairMessages {
 public:
  void ShowError(const std::string& text) override { ADD_FAILURE() << text; }
  void ShowMessage(const std::string& text) override { last = text; }
  std::string last;
};

TEST(RepairSequence, DescriptorHasThePathUnconvertedAndOneBlockPerCountAndStructureMayComeFromAnotherTable) {
  FakeTUtil fake;
  const std::array<uint16_t, 7> counts = {3, 2, 0, 1, 0, 1, 2};
  fake.SetCounts(counts);
  const std::string path = "/daten/Bücher/Kunden.DB";  // UTF-8, as the file system spells it
  NoMessages messages;
  ASSERT_EQ(RepairThroughUtility(path, nullptr, messages), RepairOutcome::kRepaired);

  CRTblDescBytes atFill, atRebuild;
  ASSERT_TRUE(fake.DescAtFill(atFill));
  ASSERT_TRUE(fake.DescAtRebuild(atRebuild));
  // What the fill wrote went on to the rebuild, in the same blocks.
  const CRTblDesc d = DecodeCRTblDesc(atFill.data());
  const CRTblDesc r = DecodeCRTblDesc(atRebuild.data());
  EXPECT_EQ(d.tableName, path);
  EXPECT_EQ(d.driverType, "PARADOX");
  EXPECT_EQ(d.auxTableName, "Rebuild.DB");
  EXPECT_EQ(d.packFlag, 0);
  EXPECT_FALSE(d.reservedBytesSet);
  const std::pair<uint16_t, uint32_t> arrays[7] = {
      {d.fieldCount, d.fieldDescs},       {d.indexCount, d.indexDescs},   {d.securityCount, d.securityDescs},
      {d.valCheckCount, d.valCheckDescs}, {d.refIntCount, d.refIntDescs}, {d.optParamCount, d.optParamDescs},
      {counts[6], d.optData}};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(arrays[i].first, counts[i]);
    EXPECT_EQ(arrays[i].second != 0, counts[i] != 0);
  }
  EXPECT_EQ(atRebuild, atFill);
  EXPECT_EQ(r.securityDescs, 0u);
  // The name fields are zero past their text.
  for (int i = crt::kTableName + int(path.size()); i < crt::kDriverType; ++i) ASSERT_EQ(atFill[size_t(i)], 0) << i;

  // The structure of another table: counted and filled from there, the
  // damaged table rebuilt.
  FakeTUtil again;
  ASSERT_EQ(RepairThroughUtility("/daten/K.DB", nullptr, messages, "/muster/Vorlage.DB"), RepairOutcome::kRepaired);
  EXPECT_EQ(again.Log(),
            "TUInit 1\nTUExit 1\nTUInit 2\n"
            "TUVerifyTable 2 /daten/K.DB PARADOX VERIFY.DB null 0\n"
            "TUGetCRTblDescCount 2 /muster/Vorlage.DB\n"
            "TUFillCRTblDesc 2 /muster/Vorlage.DB null\n"
            "TURepairFolder 2 /daten/K.DB\n"
            "TURebuildTable 2 /daten/K.DB PARADOX Backup.Db KEYVIOL.DB PROBLEM.DB\n"
            "TUExit 2\n");
  ASSERT_TRUE(again.DescAtRebuild(atRebuild));
  EXPECT_EQ(DecodeCRTblDesc(atRebuild.data()).tableName, "/daten/K.DB");

  // A path that would not fit the descriptor is refused before the library is asked.
  FakeTUtil third;
  EXPECT_THROW(RepairThroughUtility("/" + std::string(300, 'x') + ".DB", nullptr, messages), EDBEngineError);
  EXPECT_EQ(third.Log(), "");
}

}  // namespace
}  // namespace kwt::test
