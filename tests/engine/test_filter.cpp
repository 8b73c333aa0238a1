// Filters: expressions with their record counts on tables made here (hand-
// counted) and on real tables (against a predicate over the decoded values),
// rejected expressions with their messages, a filter naming a missing field
// at opening, and the cursor, record numbers and writes while a filter is on.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/dataset/filter_parser.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/text/codepage.h"
#include "engine/text/collation.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// One record of the made table; empty texts are blank fields.
struct Row {
  // The order of the members is the order of the fields that MakeKunden declares, which its values
  // array depends on. Numbers use a decimal comma here ("10,5"), while filter expressions write
  // the same value with a point (10.5).
  const char *nr, *name, *strasse, *betrag, *groesse, *datum, *zeit, *stempel, *aktiv, *notiz;
};

// The expected counts throughout the tests are counted by hand from these rows, so changing a row
// means recounting. Fields are left blank on purpose to test NULL: Nr 3 has no street and no
// Aktiv, Nr 4 no date, time or timestamp, Nr 5 no Betrag or Größe, Nr 8 no name.
const std::vector<Row> kRows = {
    {"1", "Müller", "A 1", "10,5", "3", "01.01.2000", "08:00:00", "01.01.2000 08:00:00", "True", "Zeile eins\r\nzwei"},
    {"2", "Mueller", "A 2", "-2,25", "-1", "15.06.1999", "12:30:00", "15.06.1999 12:30:00", "False", ""},
    {"3", "Maier", "", "0", "0", "31.12.1999", "23:59:59", "31.12.1999 23:59:59", "", "x"},
    {"4", "möller", "B 7", "1000", "32767", "", "", "", "True", ""},
    {"5", "Zander", "B 8", "", "", "29.02.2000", "00:00:01", "29.02.2000", "False", "y"},
    {"6", "Ärger", "C", "10,5", "3", "01.01.2000", "08:00:00", "01.01.2000 08:00:00", "True", ""},
    {"7", "abc", "C", "7", "12", "02.01.2000", "07:59:59", "02.01.2000 07:59:59", "True", "z"},
    {"8", "", "D", "99,99", "100", "01.01.1900", "12:00:00", "01.01.1900 12:00:00", "False", ""},
};

// The made table, keyed on Nr or not, in the sort order `sortName`.
fs::path MakeKunden(const TempDir& dir, const std::string& sortName, bool keyed = true,
                    const std::string& file = "KUNDEN.DB") {
  const fs::path db = dir / file;
  NewTable nt;
  // Tests address these fields by name and the fill loop by position. "Straße Nr" contains a
  // space, so expressions must put it in brackets or double quotes, and "Größe" takes identifiers
  // beyond ASCII.
  nt.fields = {{"Nr", PxType::Long},        {"Name", PxType::Alpha, 20},  {"Straße Nr", PxType::Alpha, 10},
               {"Betrag", PxType::Number},  {"Größe", PxType::Short},     {"Datum", PxType::Date},
               {"Zeit", PxType::Time},      {"Stempel", PxType::Timestamp}, {"Aktiv", PxType::Logical},
               {"Notiz", PxType::Memo, 10}};
  // With one key field the key is the first field, Nr. With 0 the table has no key and the same
  // rows are simply appended.
  nt.keyFields = keyed ? 1 : 0;
  nt.sortName = sortName;
  CreateTableFiles(db.string(), nt);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (const Row& r : kRows) {
    t.Append();
    // The array must list the members in field order with exactly ten entries, because the loop
    // below stores entry i in field i.
    const char* values[] = {r.nr, r.name, r.strasse, r.betrag, r.groesse, r.datum, r.zeit, r.stempel, r.aktiv, r.notiz};
    for (int i = 0; i < 10; ++i) t.Fields(i).SetAsString(values[i]);
    t.Post();
  }
  // Closed before the path is returned, so each caller opens the finished file with a table object
  // of its own.
  t.Close();
  return db;
}

// The values of field `field` of every record the cursor visits.
std::vector<std::string> Visit(TTable& t, const std::string& field = "Nr") {
  // First restarts the walk wherever the cursor was, and the walk leaves it at the end, so a
  // caller that needs a position must move there again afterwards. With a filter switched on, only
  // the matching records are collected.
  std::vector<std::string> v;
  for (t.First(); !t.Eof(); t.Next()) v.push_back(t.FieldByName(field).AsString());
  return v;
}

// Filter and switch are set before Open, so this covers a filter that takes effect during opening.
// The number is obtained twice, from RecordCount and by walking the cursor, and both must agree.
// The walk reads Nr, so the table needs a field of that name.
int CountWith(const fs::path& db, const std::string& filter) {
  TTable t;
  t.SetTableName(db.string());
  t.SetFilter(filter);
  t.SetFiltered(true);
  t.Open();
  const int n = t.RecordCount();
  EXPECT_EQ(int(Visit(t).size()), n) << filter;
  return n;
}

// The expected number is out of the eight records in kRows.
struct Counted {
  const char* filter;
  int count;
};

TEST(Filter, CountsOnAMadeTable) {
  TempDir dir;
  const fs::path db = MakeKunden(dir, "ANSIINTL");
  // A blank field never satisfies <, <=, > or >=, but it does satisfy <> with a value: Betrag <>
  // 10.5 gives 8 - 2 = 6, the blank Nr 5 included. NOT plainly inverts the result, so Aktiv = true
  // matches 4 records and its negation the other 4, with the blank Nr 3 among them, while Aktiv =
  // FALSE matches only 3. An integer field may be compared with a fraction: Größe > 2.5 finds 3,
  // 3, 12, 100 and 32767.
  const std::vector<Counted> cases = {
      {"Name = 'Müller'", 1},
      {"name = 'müller'", 0},  // values compare exactly, names in any case
      {"Name = 'M*'", 3},
      {"Name <> 'M*'", 5},  // the blank name too
      {"Name < 'N'", 6},    // dictionary order: Ärger, abc, möller are before N
      {"Name >= 'N'", 1},
      {"Name is null", 1},
      {"Name = null", 1},
      {"Name = ''", 1},
      {"Name is not null", 7},
      {"Name <> null", 7},
      {"Name = '*'", 7},
      {"Name = 'Mü'", 0},
      {"Name = 'O''Brien'", 0},
      {"[Straße Nr] = 'C'", 2},
      {"\"Straße Nr\" = 'B*'", 2},
      {"[Straße Nr] is null", 1},
      {"Betrag > 10", 4},
      {"Betrag >= 10.5", 4},
      {"Betrag = 10.5", 2},
      {"Betrag < 0", 1},
      {"Betrag <= 0", 2},
      {"Betrag <> 10.5", 6},  // the blank one too
      {"Betrag > -3", 7},
      {"Betrag > - 2.25", 6},
      {"Betrag > +1e2", 1},
      {"Betrag < .5", 2},
      {"Größe > 2.5", 5},
      {"[Größe] >= -1 and \"Größe\" < 3", 2},
      {"Größe = 32767", 1},
      {"Datum >= '01.01.2000'", 4},
      {"Datum < '31.12.1999'", 2},
      {"Datum = '29.02.2000'", 1},
      {"Datum is null", 1},
      {"Zeit > '12:00:00'", 2},
      {"Zeit <= '08:00:00'", 4},
      {"Stempel > '31.12.1999 23:00:00'", 5},
      {"Stempel = '29.02.2000'", 1},
      {"Aktiv = true", 4},
      {"Aktiv = FALSE", 3},
      {"Aktiv is null", 1},
      {"not Aktiv = true", 4},
      {"Aktiv < true", 3},
      {"Notiz is not null", 4},
      {"Notiz = null", 4},
      {"(Name = 'M*' or Name = 'Z*') and not Aktiv = false", 2},
      {"Nr = 1 or Nr = 2 and Aktiv = false", 2},  // AND binds closer than OR
      {"(Nr = 1 or Nr = 2) and Aktiv = false", 1},
      {"nOt nr = 1 AnD name iS NoT nULL", 6},
      {"not not not Nr = 1", 7},
      {"((Nr > 2)) and ((Nr < 4) or (Nr > 7))", 2},
      {"Nr > 0 and Nr > 1 and Nr > 2 and Nr > 3 or Nr = 1", 6},
      {"", 8},
      {" \r\n\t", 8},
      {"Nr = 1\r\nor\nNr = 2", 2},
  };
  // The cases only read, so one file serves them all, each through a newly opened table.
  for (const Counted& c : cases) EXPECT_EQ(CountWith(db, c.filter), c.count) << c.filter;
}

// Both files hold the same rows and differ only in sort order, so a different count for the same
// expression can come only from the collation.
TEST(Filter, AlphaOrderFollowsTheTablesSortOrder) {
  TempDir dir;
  const fs::path intl = MakeKunden(dir, "ANSIINTL", true, "INTL.DB");
  const fs::path bytes = MakeKunden(dir, "ascii", true, "BYTES.DB");
  // In byte order the lower-case and accented names come after 'N'.
  EXPECT_EQ(CountWith(intl, "Name < 'N'"), 6);
  // Only Müller, Mueller and Maier start with a byte below 'N'. The blank name takes no part in an
  // order comparison.
  EXPECT_EQ(CountWith(bytes, "Name < 'N'"), 3);
  // Ä is an A with an accent: Ärger lies between abc and b.
  EXPECT_EQ(CountWith(intl, "Name > 'abc' and Name < 'b'"), 1);
  // With >= the record abc itself joins Ärger, giving 2 instead of 1.
  EXPECT_EQ(CountWith(intl, "Name >= 'abc' and Name < 'b'"), 2);
  // In byte order abc is not greater than itself, the capitalised names lie before 'a', and möller
  // and Ärger lie after 'b', so nothing is left.
  EXPECT_EQ(CountWith(bytes, "Name > 'abc' and Name < 'b'"), 0);
  EXPECT_EQ(CountWith(intl, "Name < 'Maier'"), 2);  // Ärger, abc
  EXPECT_EQ(CountWith(bytes, "Name < 'Maier'"), 0);
}

// A predicate over the record's decoded values: the reference for a filter.
using Predicate = std::function<bool(TTable&)>;

// The predicate runs on the unfiltered table, once per record with the cursor on it, and must not
// move the cursor. The table path is relative to FixturesRoot().
struct RealCase {
  const char* table;
  const char* filter;
  Predicate expected;
};

// Alpha field `field` of the current record against `text` in the table's
// sort order (byte order when the engine does not know it); blank: nullopt.
std::optional<int> Collated(TTable& t, const std::string& field, const std::string& text) {
  TField& f = t.FieldByName(field);
  if (f.IsNull()) return std::nullopt;
  const Codepage& cp = t.Handle()->Cp();
  // The collator works on text in the table's codepage while AsString yields UTF-8, so both sides
  // are converted before they are compared.
  const std::string a = cp.FromUtf8(f.AsString()), b = cp.FromUtf8(text);
  try {
    // An unknown sort order is reported by an exception, which is swallowed below so that the
    // comparison falls through to byte order. A collator that itself sorts by bytes takes the same
    // way out.
    const auto c = KeyCollator::For(t.Handle()->Driver(), t.Handle()->CodepageNumber());
    if (!c->ByteOrder()) return c->CompareAlpha(a, b);
  } catch (const EDBEngineError&) {
  }
  // Only the sign of the result counts. std::string compares its characters as unsigned values, so
  // accented letters sort after the ASCII ones.
  return a.compare(b);
}

// rfind with start position 0 can match only at the very beginning, so this is an exact,
// case-sensitive prefix test. A blank field does not match, just as 'M*' does not match a blank
// name.
bool Starts(TTable& t, const std::string& field, const std::string& prefix) {
  TField& f = t.FieldByName(field);
  return !f.IsNull() && f.AsString().rfind(prefix, 0) == 0;
}

// The number alone does not tell whether the field is blank. Predicates combine it with Null where
// that matters, in both directions: a blank [Balance Due] must count as <> 0, a blank ROK must not
// count as 2005.
double Num(TTable& t, const std::string& field) { return t.FieldByName(field).AsFloat(); }
bool Null(TTable& t, const std::string& field) { return t.FieldByName(field).IsNull(); }

// Each table is walked twice while it stays open: first without a filter, collecting the records
// the predicate accepts, then with the filter on. Both walks must give the same first-field values
// in the same order.
TEST(Filter, CountsOnRealTables) {
  // The optional is tested before its value, so a blank field makes both lt and ge false, as it
  // does in a filter.
  const auto lt = [](TTable& t, const char* f, const char* s) { auto c = Collated(t, f, s); return c && *c < 0; };
  const auto ge = [](TTable& t, const char* f, const char* s) { auto c = Collated(t, f, s); return c && *c >= 0; };
  // Some predicates compare the stored form directly: dates as day numbers, times in milliseconds
  // (01:00:00 is 3'600'000), and timestamps in milliseconds as well, the day number times
  // 86'400'000.
  const std::vector<RealCase> cases = {
      {"paradoxdriver/areas/STATES.DB", "State >= 'M' and State < 'O'",
       [&](TTable& t) { return ge(t, "State", "M") && lt(t, "State", "O"); }},
      {"paradoxdriver/areas/STATES.DB", "Abv = 'N*'", [](TTable& t) { return Starts(t, "Abv", "N"); }},
      {"paradoxdriver/areas/STATES.DB", "not (Abv = 'A*' or Abv = 'C*') and [Zip From] > '500'",
       [&](TTable& t) {
         return !Starts(t, "Abv", "A") && !Starts(t, "Abv", "C") && Collated(t, "Zip From", "500").value_or(-1) > 0;
       }},
      {"paradoxdriver/areas/ZIPCODES.DB", "State = 'NY'", [](TTable& t) { return t.FieldByName("State").AsString() == "NY"; }},
      {"paradoxdriver/areas/ZIPCODES.DB", "City = 'Holts*' or Zip < '01000'",
       [&](TTable& t) { return Starts(t, "City", "Holts") || lt(t, "Zip", "01000"); }},
      {"paradoxdriver/areas/ZIPCODES.DB", "State = 'ny'", [](TTable&) { return false; }},
      {"paradoxdriver/db/ORDERS.DB", "[Total Invoice] > 5000.5 and [Ship VIA] = 'UPS'",
       [](TTable& t) {
         return !Null(t, "Total Invoice") && Num(t, "Total Invoice") > 5000.5 && t.FieldByName("Ship VIA").AsString() == "UPS";
       }},
      {"paradoxdriver/db/ORDERS.DB", "[Sale Date] >= '01.01.1989'",
       [](TTable& t) {
         return !Null(t, "Sale Date") && t.FieldByName("Sale Date").GetValue().i >= DayNumberFromCivil(1989, 1, 1);
       }},
      {"paradoxdriver/db/ORDERS.DB", "[Balance Due] <> 0", [](TTable& t) { return Null(t, "Balance Due") || Num(t, "Balance Due") != 0; }},
      {"paradox-reader-cs/zakazky.db", "SMENA is null", [](TTable& t) { return Null(t, "SMENA"); }},
      {"paradox-reader-cs/zakazky.db", "ROK = 2005 and MESIC >= 10",
       [](TTable& t) { return !Null(t, "ROK") && Num(t, "ROK") == 2005 && !Null(t, "MESIC") && Num(t, "MESIC") >= 10; }},
      {"paradox-reader-cs/zakazky.db", "CisloMereni <= 100 or OPERATOR = 'Prikryl'",
       [](TTable& t) { return Num(t, "CisloMereni") <= 100 || t.FieldByName("OPERATOR").AsString() == "Prikryl"; }},
      {"paradox-reader-cs/zakazky.db", "DATETIME < '01.01.2006 00:00:00'",
       [](TTable& t) {
         return !Null(t, "DATETIME") &&
                t.FieldByName("DATETIME").GetValue().d < double(DayNumberFromCivil(2006, 1, 1)) * 86'400'000.0;
       }},
      {"wdplapp/Daterate.DB", "Won = true and Rating > 1000",
       [](TTable& t) { return !Null(t, "Won") && t.FieldByName("Won").AsBoolean() && Num(t, "Rating") > 1000; }},
      {"wdplapp/Daterate.DB", "RatingDate = '05.05.2011'",
       [](TTable& t) { return t.FieldByName("RatingDate").AsString() == "05.05.2011"; }},
      {"pxlib/TypSammlung.DB", "[Integer kurz] = 40 or BCD > 13.1",
       [](TTable& t) { return (!Null(t, "Integer kurz") && Num(t, "Integer kurz") == 40) || (!Null(t, "BCD") && Num(t, "BCD") > 13.1); }},
      {"pxlib/TypSammlung.DB", "Memo is not null and Zähler > 2", [](TTable& t) { return !Null(t, "Memo") && Num(t, "Zähler") > 2; }},
      {"pxlib/TypSammlung.DB", "Logisch = false or Zeit >= '01:00:00'",
       [](TTable& t) {
         return (!Null(t, "Logisch") && !t.FieldByName("Logisch").AsBoolean()) ||
                (!Null(t, "Zeit") && t.FieldByName("Zeit").GetValue().i >= 3'600'000);
       }},
      {"ttg/DIC/BDESDD.DB", "NAME > 'M' and VERSION = 1",
       [](TTable& t) { return Collated(t, "NAME", "M").value_or(-1) > 0 && !Null(t, "VERSION") && Num(t, "VERSION") == 1; }},
      {"ttg/DIC/BDESDD.DB", "INFOBLOB is null", [](TTable& t) { return Null(t, "INFOBLOB"); }},
  };
  for (const RealCase& c : cases) {
    const fs::path db = FixturesRoot() / c.table;
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    // Each entry is the record number, a colon and the value of the first field. The number is cut
    // off again before the comparison, because a filtered cursor numbers its records anew.
    std::vector<std::string> want;
    for (t.First(); !t.Eof(); t.Next())
      if (c.expected(t)) want.push_back(std::to_string(t.RecNo()) + ":" + t.Fields(0).AsString());
    // Taken before the filter is switched on; the last check of the loop expects the same number
    // once it is off again.
    const int total = t.RecordCount();
    // Every case but the one meant to match nothing selects a part.
    if (std::string(c.filter) != "State = 'ny'") {
      // A predicate that accepts nothing or everything would agree with a filter that does nothing
      // useful, so a case must select a real part of its table.
      EXPECT_GT(want.size(), 0u) << c.table << ": " << c.filter;
      EXPECT_LT(int(want.size()), total) << c.table << ": " << c.filter;
    }
    // Here the filter is set and switched on while the table is open, unlike CountWith, which does
    // both before opening.
    t.SetFilter(c.filter);
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), int(want.size())) << c.table << ": " << c.filter;
    // The same records in the same order, numbered from 1 among themselves.
    std::vector<std::string> got;
    std::vector<int> recNos;
    for (t.First(); !t.Eof(); t.Next()) {
      got.push_back(t.Fields(0).AsString());
      recNos.push_back(t.RecNo());
    }
    std::vector<std::string> wantValues;
    // The first colon is the one added after the record number, so a value containing colons
    // survives whole: "12:08:30" becomes "08:30".
    for (const std::string& w : want) wantValues.push_back(w.substr(w.find(':') + 1));
    EXPECT_EQ(got, wantValues) << c.table << ": " << c.filter;
    // ASSERT leaves the whole test at the first wrong number, so the remaining tables are then not
    // checked. EXPECT would report one failure per record.
    for (size_t i = 0; i < recNos.size(); ++i) ASSERT_EQ(recNos[i], int(i) + 1) << c.filter;
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), total);
  }
}

// ------------------------------------------------------------ rejections

std::string Rejection(TTable& t, const std::string& filter) {
  // Returns the message of the rejection, or the marker "(angenommen)" if the text was accepted,
  // in which case the new filter stays set on t. Exceptions of another type pass through and fail
  // the test.
  try {
    t.SetFilter(filter);
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kInvalidParam) << filter;
    return e.what();
  }
  return "(angenommen)";
}

// Positions start at 1 and count characters, not UTF-8 bytes: "Name = 'Müller" has 14 characters,
// so its missing quote is reported at 15 although ü takes two bytes. An error at the end of the
// text is reported one past the last character.
TEST(Filter, RejectedExpressionsNameThePositionAndWhatWasExpected) {
  TempDir dir;
  const fs::path db = MakeKunden(dir, "ANSIINTL");
  TTable t;
  t.SetTableName(db.string());
  // The table must be open, since field names and the type of a constant are checked against its
  // fields; on a closed table only the syntax would be.
  t.Open();
  const std::string p = "Ungültiger Filterausdruck: an Position ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Name = ", p + "8 wird eine Konstante ('Text', Zahl, TRUE, FALSE oder NULL) erwartet, gefunden: Ende des Ausdrucks"},
      {"Name 'Müller'", p + "6 wird ein Vergleichsoperator (=, <>, <, >, <=, >=) oder IS erwartet, gefunden: 'Müller'"},
      {"Name == 'x'", p + "7 wird eine Konstante ('Text', Zahl, TRUE, FALSE oder NULL) erwartet, gefunden: '='"},
      {"(Nr = 1", p + "8 wird AND, OR oder ')' erwartet, gefunden: Ende des Ausdrucks"},
      {"Nr = 1)", p + "7 wird AND, OR oder das Ende des Ausdrucks (zu dieser Klammer fehlt die öffnende) erwartet, gefunden: ')'"},
      {"Nr = 1,5", p + "7 wird AND, OR oder das Ende des Ausdrucks erwartet, gefunden: ','"},
      {"Nr = 1 Nr = 2", p + "8 wird AND, OR oder das Ende des Ausdrucks erwartet, gefunden: 'Nr'"},
      {"Name = 'Müller", p + "15 wird das schließende Hochkomma (') der Zeichenkette erwartet, gefunden: Ende des Ausdrucks"},
      {"[Straße Nr = 'x'", p + "17 wird die schließende Klammer ']' des Feldnamens erwartet, gefunden: Ende des Ausdrucks"},
      {"\"Straße Nr = 'x'", p + "17 wird das schließende '\"' des Feldnamens erwartet, gefunden: Ende des Ausdrucks"},
      {"Nr = 1 and", p + "11 wird ein Feldname, '(' oder NOT erwartet, gefunden: Ende des Ausdrucks"},
      {"and Nr = 1", p + "1 wird ein Feldname, '(' oder NOT erwartet, gefunden: das Schlüsselwort 'and'"},
      {"[] = 1", p + "1 wird ein Feldname erwartet, gefunden: ein leerer Name"},
      {"Nr is 5", p + "7 wird NULL erwartet, gefunden: 5"},
      {"Nr is not", p + "10 wird NULL erwartet, gefunden: Ende des Ausdrucks"},
      {"Nr < null", p + "6 wird nach '<', '>', '<=' oder '>=' eine Konstante (NULL nur mit = oder <>) erwartet, gefunden: 'null'"},
      {"Nr = -x", p + "7 wird eine Zahl nach dem Vorzeichen erwartet, gefunden: 'x'"},
      {"Nr = 12abc", p + "8 wird ein Leerzeichen oder Operator nach der Zahl 12 erwartet, gefunden: 'abc'"},
      {"Nr = 1 ; Nr = 2", p + "8 wird AND, OR oder das Ende des Ausdrucks erwartet, gefunden: ';'"},
      {"Nr = 1 or\x01", p + "10 wird ein Feldname, '(' oder NOT erwartet, gefunden: das Steuerzeichen 1"},
      {"()", p + "2 wird ein Feldname, '(' oder NOT erwartet, gefunden: ')'"},
      // The field's type decides what a constant must be.
      {"Gibtsnicht = 1", p + "1 wird ein Feld der Tabelle erwartet, gefunden: 'Gibtsnicht' (kein solches Feld)"},
      {"Nr = 1 or [Straße] = 'x'", p + "11 wird ein Feld der Tabelle erwartet, gefunden: 'Straße' (kein solches Feld)"},
      {"Name = 5", p + "8 wird für das Feld 'Name' (Alpha) eine Zeichenkette in Hochkommas erwartet, gefunden: 5"},
      {"Nr = '5'", p + "6 wird für das Feld 'Nr' (Long Integer) eine Zahl (mit Punkt als Dezimaltrennzeichen) erwartet, gefunden: '5'"},
      {"Betrag = true", p + "10 wird für das Feld 'Betrag' (Zahl) eine Zahl (mit Punkt als Dezimaltrennzeichen) erwartet, gefunden: TRUE"},
      {"Datum = '32.01.2000'",
       p + "9 wird für das Feld 'Datum' (Datum) ein Datum in Hochkommas, z. B. '24.12.1999' erwartet, gefunden: '32.01.2000'"},
      {"Datum = 2000", p + "9 wird für das Feld 'Datum' (Datum) ein Datum in Hochkommas, z. B. '24.12.1999' erwartet, gefunden: 2000"},
      {"Zeit > '25:00'", p + "8 wird für das Feld 'Zeit' (Zeit) eine Uhrzeit in Hochkommas, z. B. '13:05:00' erwartet, gefunden: '25:00'"},
      {"Aktiv = 1", p + "9 wird für das Feld 'Aktiv' (Logisch) TRUE oder FALSE erwartet, gefunden: 1"},
      {"Notiz = 'x'",
       p + "9 wird für das Feld 'Notiz' (Memo) IS NULL oder IS NOT NULL (dieses Feld lässt sich nicht vergleichen) erwartet, gefunden: 'x'"},
      {"Name = '中'", p + "8 wird für das Feld 'Name' (Alpha) ein Text aus Zeichen der Codepage der Tabelle erwartet, gefunden: '中'"},
  };
  // A valid filter is in force before the first bad one, so each rejection can be shown to leave
  // both the text and the selected records 7 and 8 untouched.
  t.SetFilter("Nr > 6");
  t.SetFiltered(true);
  for (const auto& [filter, message] : cases) {
    EXPECT_EQ(Rejection(t, filter), message) << filter;
    // The condition in force stays.
    EXPECT_EQ(t.Filter(), "Nr > 6");
    EXPECT_EQ(Visit(t), (std::vector<std::string>{"7", "8"})) << filter;
  }
}

// No table name is needed: on a closed table SetFilter only parses, and that is where the depth is
// limited.
TEST(Filter, NestingHasALimit) {
  TTable t;
  // Wraps one comparison in n pairs of parentheses, so n is the nesting depth.
  const auto nested = [](int n) { return std::string(size_t(n), '(') + "Nr = 1" + std::string(size_t(n), ')'); };
  EXPECT_NO_THROW(t.SetFilter(nested(kMaxFilterDepth)));
  // The message names the first parenthesis that goes too deep. Position 65 is written out for a
  // limit of 64, so it has to change together with kMaxFilterDepth.
  const std::string msg = Rejection(t, nested(kMaxFilterDepth + 1));
  EXPECT_NE(msg.find("an Position 65 wird ein weniger tief verschachtelter Ausdruck"), std::string::npos) << msg;
  // None of the parentheses is closed, yet the complaint is about depth: the limit must take
  // effect on the way down, before recursion on long input can exhaust the stack.
  EXPECT_NE(Rejection(t, std::string(100000, '(')).find("verschachtelt"), std::string::npos);
  std::string nots;
  // A chain of NOT nests just like parentheses, so it has to run into the same limit.
  for (int i = 0; i < 10000; ++i) nots += "not ";
  EXPECT_NE(Rejection(t, nots + "Nr = 1").find("verschachtelt"), std::string::npos);
  // Long chains of AND and OR are flat, not deep.
  std::string chain = "Nr = 1";
  // Alternates the two operators, giving 20001 comparisons in one expression without any nesting.
  for (int i = 0; i < 20000; ++i) chain += i % 2 ? " or Nr = 2" : " and Nr > 0";
  EXPECT_NO_THROW(t.SetFilter(chain));
}

TEST(Filter, AFilterNamingAMissingFieldFailsTheOpening) {
  TempDir dir;
  const fs::path db = MakeKunden(dir, "ANSIINTL");
  TTable t;
  t.SetTableName(db.string());
  // Closed: the text is parsed (syntax) but the fields are not looked up.
  EXPECT_NE(Rejection(t, "Kundennummer ="), "(angenommen)");
  // Accepted because the syntax is right; the unknown field comes to light only in Open.
  t.SetFilter("Kundennummer = 5");
  t.SetFiltered(true);
  try {
    t.Open();
    ADD_FAILURE() << "geöffnet";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Ungültiger Filterausdruck: an Position 1 wird ein Feld der Tabelle erwartet, gefunden: 'Kundennummer' (kein solches Feld)");
  }
  // The failed opening leaves the table closed, but the filter text and the switch stay set, so a
  // corrected text is enough for the next Open.
  EXPECT_FALSE(t.Active());
  EXPECT_THROW(t.RecordCount(), EDBEngineError);  // closed
  // The corrected text is stored on the closed table and applies at the next opening.
  t.SetFilter("Nr <= 3");
  t.Open();
  EXPECT_TRUE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  // Switched off, a text that does not fit the table does not hinder the opening ...
  t.SetFiltered(false);
  t.SetFilter("Kundennummer = 5");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 8);
  // ... but switching it on fails and leaves it off.
  EXPECT_THROW(t.SetFiltered(true), EDBEngineError);
  // A failed switching-on must change nothing: the switch stays off and the full 8 records remain
  // visible.
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 8);
  // Set on the open table, the field is looked up at once.
  t.SetFilter("");
  // The filter is switched off at this point, yet on an open table the field names are checked as
  // soon as the text is set.
  EXPECT_THROW(t.SetFilter("Kundennummer = 6"), EDBEngineError);
  EXPECT_EQ(t.Filter(), "");
}

// ---------------------------------------------------------------- cursor

TEST(Filter, CursorRecordNumbersAndCountSeeOnlyTheMatches) {
  TempDir dir;
  const fs::path db = MakeKunden(dir, "ANSIINTL");
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.SetFilter("Aktiv = true");  // Nr 1, 4, 6, 7
  EXPECT_EQ(t.RecordCount(), 8);  // not switched on yet
  // Moves away from the first record, so that the jump back caused by switching on can be seen.
  t.Last();
  t.SetFiltered(true);
  EXPECT_EQ(t.RecNo(), 1);  // switching on moves to the first record
  EXPECT_EQ(t.FieldByName("Nr").AsString(), "1");
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.RecordCount(), 4);
  std::vector<std::string> seen;
  std::vector<int> recNos;
  // Starts without First on purpose, relying on the filter having put the cursor on the first
  // match.
  for (; !t.Eof(); t.Next()) {
    seen.push_back(t.FieldByName("Nr").AsString());
    recNos.push_back(t.RecNo());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "4", "6", "7"}));
  EXPECT_EQ(recNos, (std::vector<int>{1, 2, 3, 4}));
  // Backwards.
  t.Last();
  // Last sets Eof at once while the cursor still stands on the last match, number 4.
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecNo(), 4);
  seen.clear();
  // Prior on the first record stays there and only sets Bof, so record 1 is collected once before
  // the loop ends and RecNo is still 1 afterwards.
  for (; !t.Bof(); t.Prior()) seen.push_back(t.FieldByName("Nr").AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"7", "6", "4", "1"}));
  EXPECT_EQ(t.RecNo(), 1);
  // A new condition while switched on applies at once, at the first record.
  t.Next();
  t.SetFilter("Nr >= 5");
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(t.FieldByName("Nr").AsString(), "5");
  EXPECT_EQ(t.RecordCount(), 4);
  // The same text again moves to the first record too.
  t.Next();
  t.SetFilter("Nr >= 5");
  EXPECT_EQ(t.FieldByName("Nr").AsString(), "5");
  // No record matches.
  t.SetFilter("Nr > 100");
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());
  // Without a matching record there is no current one: the number is 0, and fields read as blank
  // instead of throwing.
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_TRUE(t.FieldByName("Nr").IsNull());
  // Moving the cursor in an empty selection must not throw or clear either flag.
  t.Last();
  t.Prior();
  EXPECT_TRUE(t.Eof() && t.Bof());
  // An empty text lets every record pass.
  t.SetFilter("");
  EXPECT_EQ(t.RecordCount(), 8);
  t.SetFilter("Nr = 3");
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 8);
  // Switching off keeps the text, so the same condition can be switched on again without setting
  // it anew.
  EXPECT_EQ(t.Filter(), "Nr = 3");
  // Switched on and the table closed and opened again: the filter applies.
  t.SetFiltered(true);
  // Closing discards neither the text nor the switch; the reopened table shows only Nr 3.
  t.Close();
  t.Open();
  EXPECT_EQ(Visit(t), (std::vector<std::string>{"3"}));
}

TEST(Filter, FollowsTheIndexOrder) {
  TempDir dir;
  const fs::path db = MakeKunden(dir, "ANSIINTL");
  // A secondary index on Name, written by a table created with it.
  const fs::path db2 = dir / "MITINDEX.DB";
  TTable src;
  src.SetTableName(db.string());
  TTable dst("Table2");
  dst.SetTableName(db2.string());
  // Reads the field definitions from the file while src is still closed; they are copied so that
  // dst gets the same structure.
  src.FieldDefs().Update();
  for (const TFieldDef& d : src.FieldDefs().Items()) dst.FieldDefs().Add(d);
  // The unnamed index is the primary key. NameIdx below has no options set, so it is a secondary
  // index that permits equal names.
  dst.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
  dst.IndexDefs().Add("NameIdx", "Name", 0);
  dst.CreateTable();
  src.Open();
  dst.Open();
  for (src.First(); !src.Eof(); src.Next()) {
    dst.Append();
    for (int i = 0; i < src.FieldCount(); ++i) dst.Fields(i).Assign(src.Fields(i));
    dst.Post();
  }
  dst.SetIndexName("NameIdx");
  // The names in index order without a filter serve as the reference, so the test does not have to
  // spell out the collation itself.
  const std::vector<std::string> all = Visit(dst, "Name");
  dst.SetFilter("Nr > 3");
  dst.SetFiltered(true);
  std::vector<std::string> want;
  // Keeps the names belonging to Nr 4 to 8, the blank one being Nr 8, in the order the index gave
  // them. This works because no name occurs twice.
  for (const std::string& n : all)
    if (n == "möller" || n == "Zander" || n == "Ärger" || n == "abc" || n.empty()) want.push_back(n);
  EXPECT_EQ(Visit(dst, "Name"), want);
  // Changing the index keeps the filter, in the new order.
  dst.SetIndexName("");
  EXPECT_EQ(Visit(dst), (std::vector<std::string>{"4", "5", "6", "7", "8"}));
}

// ---------------------------------------------------------------- writes

// After every write the filtered cursor shows what a fresh switching-on shows.
void ExpectFreshSelection(TTable& t, const std::string& where) {
  // Must be called with the filter on. It records the selection as the writes left it, then
  // switches off and on to have it built again. It ends with the filter on and the cursor at the
  // end, so the test moves to a record before its next edit or delete.
  const std::vector<std::string> now = Visit(t);
  const int count = t.RecordCount();
  t.SetFiltered(false);
  t.SetFiltered(true);
  EXPECT_EQ(Visit(t), now) << where;
  EXPECT_EQ(t.RecordCount(), count) << where;
}

// The parameter says whether the table has a key, which decides where an inserted record lands.
class FilterWrites : public ::testing::TestWithParam<bool> {};

TEST_P(FilterWrites, InsertEditAndDeleteKeepTheSelection) {
  TempDir dir;
  const bool keyed = GetParam();
  const fs::path db = MakeKunden(dir, "ANSIINTL", keyed);
  TTable t;
  t.SetTableName(db.string());
  t.SetFilter("Aktiv = true");
  t.SetFiltered(true);
  t.Open();
  EXPECT_EQ(Visit(t), (std::vector<std::string>{"1", "4", "6", "7"}));
  // A matching record is inserted (in a keyed table between others).
  t.Append();
  // Nr 0 sorts before all others in the keyed table, while without a key the new record goes to
  // the end, where 9 continues the numbering.
  t.FieldByName("Nr").SetAsString(keyed ? "0" : "9");
  t.FieldByName("Aktiv").SetAsString("True");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 5);
  // After Post the cursor stands on the record just written.
  EXPECT_EQ(t.FieldByName("Nr").AsString(), keyed ? "0" : "9");
  ExpectFreshSelection(t, "eingefügt");
  // One that does not match does not show.
  t.Append();
  t.FieldByName("Nr").SetAsString("10");
  t.FieldByName("Aktiv").SetAsString("False");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 5);
  ExpectFreshSelection(t, "eingefügt, passt nicht");
  // An edit that makes a record fail the condition takes it out; the
  // cursor goes to the next matching record.
  t.First();
  t.Next();  // Nr 4 (keyed: after 0, 1)
  // Read instead of written out because the second match differs: the keyed selection is 0, 1, 4,
  // 6, 7, the unkeyed one 1, 4, 6, 7, 9.
  const std::string before = t.FieldByName("Nr").AsString();
  t.Edit();
  t.FieldByName("Aktiv").SetAsString("False");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 4);
  EXPECT_NE(t.FieldByName("Nr").AsString(), before);
  ExpectFreshSelection(t, "geändert");
  // An edit that moves a record in key order keeps it.
  if (keyed) {
    // The first match has the lowest key. Changing it to 50 makes it the last record, and the
    // cursor must follow it there, which the check of RecNo against RecordCount shows.
    t.First();
    t.Edit();
    t.FieldByName("Nr").SetAsString("50");
    t.Post();
    EXPECT_EQ(t.FieldByName("Nr").AsString(), "50");
    EXPECT_EQ(t.RecNo(), t.RecordCount());
    ExpectFreshSelection(t, "Schlüssel geändert");
  }
  // Deleting a record shows the next match.
  t.First();
  const int n = t.RecordCount();
  t.Delete();
  EXPECT_EQ(t.RecordCount(), n - 1);
  // The next match moves up into the place of the deleted one, so the number stays 1.
  EXPECT_EQ(t.RecNo(), 1);
  ExpectFreshSelection(t, "gelöscht");
  // Everything is in the file.
  t.Close();
  // Switched off before reopening, so that the count below comes from the unfiltered records in
  // the file and not from the filter under test.
  t.SetFiltered(false);
  t.Open();
  int active = 0;
  // Adds 1 for each active record. The writes above leave 4 + 1 - 1 - 1 = 3, with or without a
  // key.
  for (t.First(); !t.Eof(); t.Next()) active += t.FieldByName("Aktiv").AsString() == "True";
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), active);
}

// Bool() supplies false and true, so the whole sequence of writes runs once without and once with
// a key.
INSTANTIATE_TEST_SUITE_P(KeyedAndUnkeyed, FilterWrites, ::testing::Bool());

}  // namespace
}  // namespace kwt::test
