// kwt-cli: schema notation, CSV, and dump/create/load round trips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/base64.h"
#include "cli/cli_commands.h"
#include "cli/csv.h"
#include "cli/schema.h"
#include "engine/errors.h"
#include "engine/paradox/table.h"
#include "tests/support/fixtures.h"

using namespace kwt;
using namespace kwt::cli;
using kwt::test::TempDir;
namespace fs = std::filesystem;

TEST(CliSchema, ParsesTypeLettersSizesAndKeys) {
  const NewTable t = ParseSchema("*Nr:+, Name:A30, Betrag:$, Datum:D, Notiz:M20, Bild:G, Preis:#2, Roh:Y8");
  ASSERT_EQ(t.fields.size(), 8u);
  EXPECT_EQ(t.keyFields, 1);
  EXPECT_EQ(t.fields[0].type, PxType::AutoInc);
  EXPECT_EQ(t.fields[1].size, 30);
  EXPECT_EQ(t.fields[4].type, PxType::Memo);
  EXPECT_EQ(t.fields[4].size, 20);
  EXPECT_EQ(t.fields[6].type, PxType::Bcd);
  EXPECT_EQ(t.fields[6].size, 2);
  EXPECT_EQ(t.fields[7].type, PxType::Bytes);
}

TEST(CliSchema, RejectsMalformedSchemas) {
  for (const char* bad : {"", "Name", "Name:Q", "Name:A", "A:A10, *B:I", "Name:Ax", ":A10", "N:A10,,M:I"}) {
    EXPECT_THROW(ParseSchema(bad), std::runtime_error) << bad;
  }
}

TEST(CliCsv, QuotesOnlyWhenNeededAndReadsBack) {
  const std::vector<std::string> rec = {"plain", "a,b", "say \"hi\"", "two\r\nlines", "", "Müller"};
  const std::string line = CsvRecord(rec);
  EXPECT_EQ(line, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",,Müller\r\n");
  std::istringstream in(line + "x,y\n");
  EXPECT_EQ(*ReadCsvRecord(in), rec);
  EXPECT_EQ(*ReadCsvRecord(in), (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(ReadCsvRecord(in));
  std::istringstream open("\"never closed");
  EXPECT_THROW(ReadCsvRecord(open), std::runtime_error);
  // A record of one empty field must not look like a blank line.
  EXPECT_EQ(CsvRecord({""}), "\"\"\r\n");
}

TEST(CliBase64, RoundTripsAllLengths) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
    bytes += char(i * 37);
  }
  EXPECT_EQ(Base64Encode("Man"), "TWFu");
  EXPECT_EQ(Base64Encode("Ma"), "TWE=");
  EXPECT_THROW(Base64Decode("@@"), std::runtime_error);
}

// dump -> create with the same structure -> load -> dump gives the same text.
TEST(CliRoundTrip, DumpLoadDumpIsIdentical) {
  TempDir dir;
  const std::string schema =
      "*Nr:+, Name:A20, Betrag:$, Zahl:N, Kurz:S, Lang:I, Datum:D, Zeit:T, Stempel:@, Ja:L, "
      "Notiz:M10, Dez:#3, Roh:Y4, Bild:G, Bin:B0";
  const std::string src = (dir / "src.db").string();
  Create(src, schema);
  std::string csv =
      "Nr,Name,Betrag,Zahl,Kurz,Lang,Datum,Zeit,Stempel,Ja,Notiz,Dez,Roh,Bild,Bin\r\n"
      "1,Äpfel,12.5,-0.001,-32767,2147483647,2024-02-29,23:59:59.999,2020-02-01T01:00:01,true,"
      "\"kurz\",-1.250,AAECAw==,AQAAAQMAAABCTXg=,AAE=\r\n"
      "2,,,,,,,,,false,,,,,\r\n"
      "7,\"Komma, und \"\"Zitat\"\"\",0,1e+300,0,0,0001-01-01,00:00:00,0001-01-01T00:00:00,,"
      "\"" + std::string(3000, 'x') + "\",0.000,,,\r\n";
  std::istringstream in(csv);
  EXPECT_EQ(Load(src, in), 3);
  std::ostringstream first;
  Dump(src, first);
  // The numbers keep their shortest exact spelling; the gap 2 -> 7 is kept.
  EXPECT_NE(first.str().find("\r\n7,"), std::string::npos);
  EXPECT_NE(first.str().find("1e+300"), std::string::npos);

  const std::string dst = (dir / "dst.db").string();
  Create(dst, schema);
  std::istringstream again(first.str());
  EXPECT_EQ(Load(dst, again), 3);
  std::ostringstream second;
  Dump(dst, second);
  EXPECT_EQ(first.str(), second.str());
}

TEST(CliRoundTrip, RealTablesSurviveDumpAndLoad) {
  // Tables whose keys use a byte-order sort order (or that have none).
  // (No auto-increment fields here: emptying keeps the counter, so reloaded
  // records would get new numbers, as they should.)
  for (const char* rel : {"paradoxdriver/fields/timestamp.db", "paradoxdriver/fields/date7.db",
                          "wdplapp/a_Single.DB"}) {
    const auto path = kwt::test::FixturesRoot() / rel;
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(rel);
    std::ostringstream dump;
    try {
      Dump(path.string(), dump);
    } catch (const EDBEngineError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    TempDir dir;
    const auto copy = kwt::test::CopyTable(rel, dir.path());
    // Empty the copy, then load the dump back: the same records must come out.
    {
      Table t(copy.string(), OpenMode::Exclusive);
      try {
        t.RemoveAll();
      } catch (const EDBEngineError& e) {
        // Keys under an international collation and secondary indexes cannot be written yet.
        EXPECT_TRUE(e.Code() == dbierr::kUnknownSortOrder || e.Code() == dbierr::kNotSupported) << e.what();
        continue;
      }
      t.Close();
    }
    std::istringstream in(dump.str());
    Load(copy.string(), in);
    std::ostringstream back;
    Dump(copy.string(), back);
    EXPECT_EQ(dump.str(), back.str());
  }
}

TEST(CliProgram, ExitCodesAndGermanMessages) {
  TempDir dir;
  const std::string cli = std::string(KWT_BIN_DIR) + "/kwt-cli";
  const std::string missing = (dir / "fehlt.db").string();
  const std::string errFile = (dir / "err.txt").string();
  EXPECT_NE(std::system((cli + " info " + missing + " 2>" + errFile).c_str()), 0);
  EXPECT_NE(kwt::test::ReadFile(errFile).find("Fehler: Tabelle existiert nicht"), std::string::npos);
  EXPECT_EQ(std::system((cli + " create " + (dir / "n.db").string() + " 'Name:A10' 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((cli + " frobnicate x 2>/dev/null").c_str()), 0);
}

TEST(CliInfo, ShowsRequiredFieldsFromTheValidityFile) {
  // League.DB's .VAL makes LeagueName and Season required; a copy whose
  // .VAL belongs to another structure (byte 0 changed) shows none and says so.
  TempDir dir;
  const fs::path db = kwt::test::CopyTable("wdplapp/League.DB", dir.path());
  auto required = [&] {
    std::ostringstream out;
    Info(db.string(), out);
    std::vector<std::string> names;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
      if (line.size() > 12 && line.compare(line.size() - 12, 12, " Pflichtfeld") == 0)
        names.push_back(line.substr(0, line.size() - 12));
    return std::make_pair(names, out.str());
  };
  EXPECT_EQ(required().first, (std::vector<std::string>{"  1 LeagueName A40", "  2 Season A20"}));
  fs::path val;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".VAL") val = e.path();
  ASSERT_FALSE(val.empty());
  std::string bytes = kwt::test::ReadFile(val);
  bytes[0] = char(bytes[0] + 1);
  std::ofstream(val, std::ios::binary | std::ios::trunc) << bytes;
  const auto [names, text] = required();
  EXPECT_TRUE(names.empty());
  EXPECT_NE(text.find("Gültigkeitsprüfungen: veraltet"), std::string::npos) << text;
}
