// kwt-cli load: values that a field would not hold as they are (cut,
// rounded, moved to another day) are refused with their line and field, and
// a load that stops says how many records it appended (they landed whole)
// before what stopped it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "cli/cli_commands.h"
#include "cli/schema.h"
#include "engine/errors.h"
#include "engine/paradox/table_create.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

using namespace kwt;
using kwt::test::DumpOf;
using kwt::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Creates `p` (code page `codepage` unless 0) and loads `csv`; returns the
// message of the failure, empty when the load went through.
std::string LoadFailure(const fs::path& p, const std::string& schema, const std::string& csv, int codepage = 0) {
  NewTable nt = cli::ParseSchema(schema);
  if (codepage) {
    // With codepage 0 both members keep the defaults that ParseSchema's result carries; otherwise
    // sort order and code page are set together, before the table is created.
    nt.sortName = codepage == 936 ? "china" : "ascii";
    nt.codepage = codepage;
  }
  // Schema parsing and table creation stay outside the try, so a failure there ends the test as an
  // exception and is not mistaken for a message of the load.
  CreateTableFiles(p.string(), nt);
  std::istringstream in(csv);
  try {
    cli::Load(p.string(), in);
  } catch (const std::exception& e) {
    // Only the text survives here, whatever the exception's type; a test that needs the engine's
    // error code has to call Load itself.
    return e.what();
  }
  return {};
}

}  // namespace

TEST(Load, RefusesValuesTheFieldWouldNotHoldAsTheyAre) {
  struct Case {
    const char* type;
    const char* value;  // as a CSV field
    const char* why;    // part of the message
    int codepage = 0;
  };
  // Lengths count in the table's code page, not in the UTF-8 of the CSV: "Größer" is 8 bytes in
  // UTF-8 but 6 characters for the field, and the three Chinese characters take 2 bytes each in
  // code page 936, so 6. The hour 4294967297 is 2^32 + 1, which would pass as 1 if it were cut to
  // 32 bits. "AB==" has the form of one byte, but its last 4 bits are 0001 and would be lost;
  // "AAE" lacks its padding.
  const Case cases[] = {
      // Alpha: measured in the table's code page.
      {"A5", "Größer", "ist zu lang: 6 Zeichen, das Feld fasst 5"},
      {"A5", "中文字", "ist zu lang: 6 Bytes in Codepage 936, das Feld fasst 5", 936},
      {"A10", "Жук", "nicht darstellbar"},
      // Days that do not exist.
      {"D", "2020-02-30", "der Monat 2/2020 hat 29 Tage"},
      {"D", "2021-02-29", "der Monat 2/2021 hat 28 Tage"},
      {"D", "1900-02-29", "der Monat 2/1900 hat 28 Tage"},
      {"D", "2020-04-31", "der Monat 4/2020 hat 30 Tage"},
      {"D", "2020-13-01", "Monat 01 bis 12"},
      {"D", "2020-00-10", "Monat 01 bis 12"},
      {"D", "2020-01-00", "der Monat 1/2020 hat 31 Tage"},
      {"D", "2020-1-1x", "kein gültiges Datum"},
      {"D", "99999999-01-01", "kein gültiges Datum"},
      {"D", "5900000-01-01", "außerhalb des zulässigen Bereichs"},
      {"@", "2020-02-30T10:00:00", "der Monat 2/2020 hat 29 Tage"},
      {"@", "2020-01-01T24:00:00", "00:00:00 bis 23:59:59.999"},
      {"@", "300000-01-01T00:00:00", "außerhalb des Bereichs eines Zeitstempels"},
      // Times beyond the day, or finer than milliseconds.
      {"T", "24:00:00", "00:00:00 bis 23:59:59.999"},
      {"T", "12:60:00", "00:00:00 bis 23:59:59.999"},
      {"T", "12:00:60", "00:00:00 bis 23:59:59.999"},
      {"T", "12:00:00.1234", "höchstens drei Nachkommastellen"},
      {"T", "4294967297:00:00", "keine gültige Zeit"},
      // Numbers beyond the field.
      {"S", "32768", "außerhalb des zulässigen Bereichs -32767 bis 32767"},
      {"S", "-32768", "außerhalb des zulässigen Bereichs -32767 bis 32767"},
      {"I", "2147483648", "außerhalb des zulässigen Bereichs"},
      {"I", "99999999999999999999", "keine gültige Ganzzahl"},
      {"N", "1e400", "außerhalb des Bereichs einer Gleitkommazahl"},
      {"N", "1e-400", "außerhalb des Bereichs einer Gleitkommazahl"},
      {"#2", "1.234", "hat mehr als 2 Nachkommastellen"},
      {"#0", "0.5", "hat mehr als 0 Nachkommastellen"},
      {"#2", "1000000000000000000000000000000", "Stellen vor dem Komma"},
      // Bytes and BLOBs: longer than the field, or base64 that loses bits.
      {"Y4", "AAECAwQ=", "5 Bytes lang, das Feld fasst nur 4"},
      {"Y4", "AAE", "kein gültiges Base64"},
      {"Y4", "AB==", "kein gültiges Base64"},
      {"G", "AA=A", "kein gültiges Base64"},
      {"B0", "@@", "kein gültiges Base64"},
      {"L", "yes", "kein Wahrheitswert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    TempDir dir;
    const std::string csv = std::string("Wert\r\n") + c.value + "\r\n";
    const std::string msg = LoadFailure(dir / "T.DB", std::string("Wert:") + c.type, csv, c.codepage);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text; a failed search gives npos.
    EXPECT_EQ(msg.rfind("Kein Datensatz angefügt, dann: Zeile 2, Feld Wert: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.why), std::string::npos) << msg;
    // The table exists but holds no record: the dump is the header line alone.
    EXPECT_EQ(DumpOf(dir / "T.DB"), "Wert\r\n");
  }
}

TEST(Load, TakesValuesAtTheEdgeOfWhatFits) {
  TempDir dir;
  // Each value just fits: "Größe" fills the 5 characters of A5, and 1.500 goes into two decimals
  // because the digit dropped is a zero, unlike the refused 1.234. The second record leaves the
  // Alpha and the Bytes field empty.
  const std::string csv =
      "A,D,T,Z,B,Y\r\n"
      "Größe,2024-02-29,23:59:59.999,0000-02-29T00:00:00.001,1.500,AAECAw==\r\n"
      ",-0044-03-15,00:00:00,2000-02-29,-0.25,\r\n";
  EXPECT_EQ(LoadFailure(dir / "T.DB", "A:A5, D:D, T:T, Z:@, B:#2, Y:Y4", csv), "");
  // The dump gives the stored value, not the input's spelling: 1.500 comes back as 1.50, and the
  // timestamp given as a bare date comes back with midnight.
  EXPECT_EQ(DumpOf(dir / "T.DB"),
            "A,D,T,Z,B,Y\r\n"
            "Größe,2024-02-29,23:59:59.999,0000-02-29T00:00:00.001,1.50,AAECAw==\r\n"
            ",-0044-03-15,00:00:00,2000-02-29T00:00:00,-0.25,\r\n");
  // The same text that A5 refuses: 3 characters of 2 bytes fill A6 exactly.
  EXPECT_EQ(LoadFailure(dir / "C.DB", "A:A6", "A\r\n中文字\r\n", 936), "");
}

TEST(Load, RefusesAutoIncrementNumbersThatAreNone) {
  // 2147483648 is one more than a signed 32-bit integer holds; "5x" checks that a number followed
  // by other text is not read as 5.
  for (const char* bad : {"abc", "0", "-3", "2147483648", "5x"}) {
    SCOPED_TRACE(bad);
    TempDir dir;
    const std::string msg = LoadFailure(dir / "T.DB", "Nr:+, A:A5", std::string("Nr,A\r\n") + bad + ",x\r\n");
    EXPECT_EQ(msg.rfind("Kein Datensatz angefügt, dann: Zeile 2, Feld Nr: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("keine gültige laufende Nummer"), std::string::npos) << msg;
  }
}

TEST(Load, RefusesAColumnForAFieldThatHasOne) {
  TempDir dir;
  // The two headings differ only in case, including ö against Ö, so both name the one field. Field
  // names must therefore be matched without regard to case beyond ASCII too.
  const std::string msg = LoadFailure(dir / "T.DB", "Größe:A5", "Größe,GRÖßE\r\na,b\r\n");
  EXPECT_NE(msg.find("steht schon in einer anderen Spalte"), std::string::npos) << msg;
}

TEST(Load, StopPartWaySaysHowManyRecordsWereAppended) {
  struct Case {
    const char* name;
    const char* schema;
    const char* csv;
    const char* appended;  // start of the message
    const char* message;   // what stopped the load, after it
    const char* kept;      // the dump afterwards
  };
  const Case cases[] = {
      {"bad value", "Nr:+, Name:A5", "Nr,Name\r\n1,a\r\n2,b\r\n,zu lang\r\n,c\r\n", "2 Datensätze angefügt, dann: ",
       "Zeile 4, Feld Name: 'zu lang' ist zu lang", "Nr,Name\r\n1,a\r\n2,b\r\n"},
      {"too few values", "A:A5, B:I", "A,B\r\nx,1\r\ny\r\n", "1 Datensatz angefügt, dann: ",
       "Zeile 3: 1 Werte, erwartet 2", "A,B\r\nx,1\r\n"},
      {"quote not closed", "A:A5", "A\r\nx\r\ny\r\n\"z\r\n", "2 Datensätze angefügt, dann: ",
       "CSV: Anführungszeichen", "A\r\nx\r\ny\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string msg = LoadFailure(dir / "T.DB", c.schema, c.csv);
    // Count and cause are joined before the comparison, so nothing may stand between them in the
    // message.
    EXPECT_EQ(msg.rfind(std::string(c.appended) + c.message, 0), 0u) << msg;
    // Records appended before the stop stay in the table; a failed load is not rolled back.
    EXPECT_EQ(DumpOf(dir / "T.DB"), c.kept);
  }
}

TEST(Load, KeyViolationStaysAnEngineError) {
  TempDir dir;
  kwt::test::Make(dir / "T.DB", "*K:I", "K\r\n1\r\n");
  std::istringstream in("K\r\n2\r\n1\r\n");
  try {
    cli::Load((dir / "T.DB").string(), in);
    FAIL() << "loaded a duplicate key";
  } catch (const EDBEngineError& e) {
    const std::string msg = e.what();
    // Load puts the count and line in front of the text, yet the exception must keep its type and
    // code so that callers can still tell a key violation from other failures.
    EXPECT_EQ(e.Code(), dbierr::kKeyViol);
    EXPECT_EQ(msg.rfind("1 Datensatz angefügt, dann: Zeile 3: " + EngineMessage(dbierr::kKeyViol), 0), 0u) << msg;
  }
}
