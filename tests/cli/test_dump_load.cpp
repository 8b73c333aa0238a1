// dump --blobs (each BLOB a file named in the CSV), dump's exit code when a
// value cannot be read, and load's CSV as German spreadsheets write it
// (byte-order mark, ';', decimal comma).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/base64.h"
#include "cli/cli_commands.h"
#include "cli/csv.h"
#include "export/content_kind.h"
#include "tests/cli/cli_run.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::Q;
using test::ReadFile;
using test::RunCli;
using test::TempDir;

// Starts with the eight-byte PNG signature, which is enough for the type to be recognised. The
// rest need not be a real picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";
const std::string kPdf = "%PDF-1.4 a document";

// A graphic as Paradox stores it: type 1, the length, the picture.
std::string WithPicturePrefix(const std::string& picture) {
  // The explicit length 4 is needed because the text contains zero bytes; without it the string
  // would end after the first byte. The picture's length follows with the lowest byte first, so
  // the 25 bytes of kPng give 19 00 00 00 and the whole prefix has 8 bytes.
  std::string s("\x01\x00\x00\x01", 4);
  const uint32_t n = uint32_t(picture.size());
  for (int i = 0; i < 4; ++i) s += char((n >> (8 * i)) & 0xFF);
  return s + picture;
}

// A file name is made of the table's stem, a record number, the field and an extension found from
// the content. Blank BLOBs leave an empty cell and no file, while the memo field stays as text in
// the CSV.
TEST(DumpBlobs, EachBlobIsAFileNamedInTheCsv) {
  TempDir dir;
  const fs::path t = dir / "bilder.db";
  test::Make(t, "Nr:I, Bild:G, Roh:B0, Notiz:M10",
             "Nr,Bild,Roh,Notiz\r\n1," + cli::Base64Encode(WithPicturePrefix(kPng)) + "," + cli::Base64Encode(kPdf) +
                 ",Text\r\n2,,,\r\n3,," + cli::Base64Encode("\x01\x02") + ",\r\n");
  const fs::path blobs = dir / "blobs";  // made by the dump
  const CliRun r = RunCli(dir.path(), "dump --blobs " + Q(blobs) + " " + Q(t));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Nr,Bild,Roh,Notiz\r\n1,bilder-1-Bild.png,bilder-1-Roh.pdf,Text\r\n2,,,\r\n3,,bilder-3-Roh.bin,\r\n");
  EXPECT_EQ(test::NamesIn(blobs),
            (std::vector<std::string>{"bilder-1-Bild.png", "bilder-1-Roh.pdf", "bilder-3-Roh.bin"}));
  EXPECT_EQ(ReadFile(blobs / "bilder-1-Bild.png"), kPng);  // without the prefix
  EXPECT_EQ(ReadFile(blobs / "bilder-1-Roh.pdf"), kPdf);
  EXPECT_EQ(ReadFile(blobs / "bilder-3-Roh.bin"), "\x01\x02");
}

// Samples with zero bytes are built with an explicit length, or they would be cut at the first
// zero. Unknown and empty content both give "bin".
TEST(DumpBlobs, ExtensionsFromTheContent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kPng, "png"},
      {"\xFF\xD8\xFF\xE0 jfif", "jpg"},
      {"GIF89a...", "gif"},
      {"BM" + std::string(20, '\0'), "bmp"},
      {std::string("II*\0", 4) + "x", "tif"},
      {"{\\rtf1\\ansi x}", "rtf"},
      {kPdf, "pdf"},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 ole", "ole"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "wav"},
      {"just bytes", "bin"},
      {"", "bin"},
  };
  for (const auto& [bytes, ext] : cases) EXPECT_EQ(exporting::ExtensionOf(bytes), ext) << bytes;
}

TEST(DumpExitCode, AValueThatCannotBeReadGivesExitThree) {
  TempDir dir;
  const fs::path t = dir / "memo.db";
  // 5000 characters do not fit into the 10 that M10 keeps in the record, so the text goes to the
  // .MB file. "kurz" fits into the record and needs no block there.
  test::Make(t, "Nr:I, Notiz:M10", "Nr,Notiz\r\n1," + std::string(5000, 'x') + "\r\n2,kurz\r\n");
  // The memo's block of the .MB is gone.
  fs::path mb;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".MB" || e.path().extension() == ".mb") mb = e.path();
  ASSERT_FALSE(mb.empty());
  // Keeps only the first 4096 bytes of the .MB file. The long memo lies behind them, so its record
  // still points to a block that no longer exists.
  fs::resize_file(mb, 4096);
  const CliRun r = RunCli(dir.path(), "dump " + Q(t));
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("Warnung"), std::string::npos) << r.err;
  // What could be read is there.
  EXPECT_NE(r.out.find("\r\n2,kurz\r\n"), std::string::npos) << r.out;
  // A sound table: 0.
  const fs::path ok = dir / "ok.db";
  test::Make(ok, "Nr:I", "Nr\r\n1\r\n");
  EXPECT_EQ(RunCli(dir.path(), "dump " + Q(ok)).exitCode, 0);
}

TEST(LoadCsv, GermanSpreadsheetCsv) {
  TempDir dir;
  const fs::path t = dir / "t.db";
  cli::Create(t.string(), "Nr:I, Name:A20, Betrag:$, Zahl:N, Dez:#2");
  const std::string csv =
      "\xEF\xBB\xBFNr;Name;Betrag;Zahl;Dez\r\n"
      "1;\"a;b\";1.234,5;-0,25;12,50\r\n"
      "2;Müller;7;1,5e3;-1.000.000,00\r\n";
  const CliRun r = RunCli(dir.path(), "load --delimiter ';' --decimal-comma " + Q(t), csv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(test::DumpOf(t),
            "Nr,Name,Betrag,Zahl,Dez\r\n1,a;b,1234.5,-0.25,12.50\r\n2,Müller,7,1500,-1000000.00\r\n");
  // Tab as delimiter, and a byte-order mark without other options.
  const fs::path u = dir / "u.db";
  cli::Create(u.string(), "Nr:I, Name:A20");
  // With a tab as delimiter the comma in "x,y" is plain data, so the dump has to quote it. The
  // lines end in LF alone, which load accepts as well as CRLF.
  EXPECT_EQ(RunCli(dir.path(), "load --delimiter tab " + Q(u), "Nr\tName\n1\tx,y\n").exitCode, 0);
  EXPECT_EQ(RunCli(dir.path(), "load " + Q(u), "\xEF\xBB\xBFNr,Name\n2,z\n").exitCode, 0);
  EXPECT_EQ(test::DumpOf(u), "Nr,Name\r\n1,\"x,y\"\r\n2,z\r\n");
  // Without --decimal-comma a comma is no decimal point.
  const CliRun bad = RunCli(dir.path(), "load --delimiter ';' " + Q(t), "Nr;Zahl\n3;1,5\n");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("Zeile 2, Feld Zahl"), std::string::npos) << bad.err;
}

TEST(LoadCsv, DecimalCommaNumbers) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"0", "0"},          {"1,5", "1.5"},           {"-1,5", "-1.5"},       {"1.234", "1234"},
      {"1.234,56", "1234.56"}, {"-12.345.678,9", "-12345678.9"}, {",5", ".5"}, {"1,5e3", "1.5e3"},
  };
  for (const auto& [in, out] : good) EXPECT_EQ(cli::DecimalCommaToPoint(in), out) << in;
  for (const char* bad : {"1.5", "1,2,3", "12.34", "1234.567", ".123", "1..234", "1.234.", "1.2345,6"})
    EXPECT_THROW(cli::DecimalCommaToPoint(bad), std::runtime_error) << bad;
  // An incomplete byte-order mark is no text.
  std::istringstream in("\xEF\xBBx");
  EXPECT_THROW(cli::SkipByteOrderMark(in), std::runtime_error);
}

}  // namespace
}  // namespace kwt
