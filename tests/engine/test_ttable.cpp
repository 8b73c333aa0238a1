// The dataset layer: refusals with their exact texts, the cursor, value
// conversions as text, display texts of long fields, and assignment between
// tables of the same and of different code pages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

// The texts begin with "Table1" because the tests mostly build TTable without a name; a table
// built with one, such as "Kunden", puts that name in front instead. The match is exact, umlauts
// and missing full stop included.
const std::string kClosed = "Table1: Operation bei geschlossener Datenmenge nicht ausführbar";
const std::string kOpen = "Table1: Operation bei geöffneter Datenmenge nicht ausführbar";
const std::string kReadOnly = "Table1: Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden";

// The message of a refusal of the dataset layer itself (code 0).
template <class Fn>
std::string Refusal(Fn&& fn) {
  // Only EDBEngineError is caught. An exception of another type leaves this helper and fails the
  // calling test.
  try {
    fn();
  } catch (const EDBEngineError& e) {
    // A non-zero code means the error came from a layer below the dataset, so a matching text
    // alone does not pass. EXPECT is used because the ASSERT macros need a function returning
    // void.
    EXPECT_EQ(e.Code(), 0) << e.what();
    return e.what();
  }
  // Reached when fn did not throw. The text equals none of the expected messages, so the caller's
  // comparison fails and prints it.
  return "(keine Ausnahme)";
}

// Writes records with Nr 1 to `records` and Name "N1", "N2" and so on; 0 gives an empty table. The
// tests rely on these values and on Nr matching the record's position. The local TTable is gone
// before the path is returned, so each test opens the file through its own.
fs::path SmallTable(const TempDir& dir, int records = 3) {
  const fs::path db = dir / "KLEIN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 20}});
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (int i = 1; i <= records; ++i) {
    t.Append();
    t.FieldByName("Nr").SetAsInteger(i);
    t.FieldByName("Name").SetAsString("N" + std::to_string(i));
    t.Post();
  }
  return db;
}

TEST(TTableRefusal, OperationsOnAClosedDataset) {
  TempDir dir;
  const fs::path db = SmallTable(dir);
  TTable t;
  t.SetTableName(db.string());
  // The lambdas hold t by reference and run only when called, so one list serves both the table
  // that was never opened and the one closed again. std::function<void()> drops the results of
  // calls such as RecordCount.
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"First", [&] { t.First(); }},         {"Next", [&] { t.Next(); }},
      {"RecordCount", [&] { t.RecordCount(); }}, {"RecNo", [&] { t.RecNo(); }},
      {"Append", [&] { t.Append(); }},       {"Insert", [&] { t.Insert(); }},
      {"Edit", [&] { t.Edit(); }},           {"Post", [&] { t.Post(); }},
      {"Delete", [&] { t.Delete(); }},       {"Fields", [&] { t.Fields(0); }},
  };
  for (const auto& [name, op] : ops) EXPECT_EQ(Refusal(op), kClosed) << name;
  // Also after it was open once.
  t.Open();
  // A second pass after Close catches operations that would still work on fields or a cursor left
  // over from the open phase.
  t.Close();
  for (const auto& [name, op] : ops) EXPECT_EQ(Refusal(op), kClosed) << name << " nach Close";
}

TEST(TTableRefusal, PropertiesThatNeedAClosedDataset) {
  TempDir dir;
  const fs::path db = SmallTable(dir);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  EXPECT_EQ(Refusal([&] { t.SetTableName("ANDERS.DB"); }), kOpen);
  EXPECT_EQ(Refusal([&] { t.SetExclusive(true); }), kOpen);
  EXPECT_EQ(Refusal([&] { t.SetDatabaseName("/tmp"); }), kOpen);
  EXPECT_EQ(Refusal([&] { t.CreateTable(); }), kOpen);
  EXPECT_EQ(Refusal([&] { t.DeleteTable(); }), kOpen);
  // A refused setter must not have stored its value first: the name is still the real path, not
  // "ANDERS.DB", and Exclusive is still false.
  EXPECT_EQ(t.TableName(), db.string());
  EXPECT_FALSE(t.Exclusive());
  // The component's own name leads the message.
  TTable named("Kunden");
  named.SetTableName(db.string());
  named.Open();
  EXPECT_EQ(Refusal([&] { named.SetExclusive(true); }),
            "Kunden: Operation bei geöffneter Datenmenge nicht ausführbar");
}

// A file marked read-only (permission bits), or write-protected in its
// header, opens read-only, also for a user the system would let write it.
TEST(TTableRefusal, ReadOnlyTableRefusesChanges) {
  for (const char* how : {"Rechte", "Kopfbyte"}) {
    SCOPED_TRACE(how);
    TempDir dir;
    const fs::path db = SmallTable(dir);
    // Wrapped in std::string because == on two const char* would compare addresses, not text.
    if (std::string(how) == "Rechte") {
      fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    } else {
      // One byte is changed in place and the whole file written back at the same length, so the
      // header differs only at 0x38 and the records stay readable.
      std::string b = ReadFile(db);
      b[0x38] = 1;
      std::ofstream(db, std::ios::binary | std::ios::trunc) << b;
    }
    // Taken after the table was marked, so the comparison at the end shows only what TTable itself
    // did to the file.
    const std::string before = ReadFile(db);
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    EXPECT_TRUE(t.ReadOnly());
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(t.FieldByName("Name").AsString(), "N1");
    EXPECT_EQ(Refusal([&] { t.Append(); }), kReadOnly);
    EXPECT_EQ(Refusal([&] { t.Insert(); }), kReadOnly);
    EXPECT_EQ(Refusal([&] { t.Edit(); }), kReadOnly);
    EXPECT_EQ(Refusal([&] { t.Delete(); }), kReadOnly);
    // The refusals come before any change of state: a failed Append, Insert or Edit must not leave
    // the dataset in an insert or edit state.
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
    // EmptyTable is refused with an engine code instead of the dataset layer's code 0, so it goes
    // through CodeOf; Refusal would fail on the code.
    EXPECT_EQ(CodeOf([&] { t.EmptyTable(); }), dbierr::kTableReadOnly);
    t.Close();
    EXPECT_EQ(ReadFile(db), before);
    // Restores the owner's write bit before TempDir goes out of scope, as some platforms do not
    // delete a read-only file.
    fs::permissions(db, fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST(TTableCursor, RecNoEofAndRecordCount) {
  TempDir dir;
  const fs::path db = SmallTable(dir, 0);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  // In an empty table both ends hold at once and RecNo is 0, a value no stored record has, since
  // they count from 1.
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.RecNo(), 0);
  t.Append();
  // A new record has no position until Post; -1 tells it apart from the 0 of an empty table.
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_EQ(t.State(), TDataSetState::dsInsert);
  t.FieldByName("Nr").SetAsInteger(1);
  t.Post();
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_FALSE(t.Eof());
  // Insert adds at the end of this table, just like Append. With i = 2 the cursor stands on record
  // 1, and the posted record still becomes number 2 rather than pushing the old one down.
  for (int i = 2; i <= 3; ++i) {
    t.Insert();
    EXPECT_EQ(t.RecNo(), -1);
    t.FieldByName("Nr").SetAsInteger(i);
    t.Post();
    EXPECT_EQ(t.RecNo(), i);
  }
  EXPECT_EQ(t.RecordCount(), 3);
  t.First();
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_TRUE(t.Bof());
  t.Next();
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_FALSE(t.Bof());
  t.Next();
  // Standing on the last record is not yet Eof. The next call to Next sets it, and the cursor
  // stays on record 3 with its fields readable; calling Next again changes nothing.
  EXPECT_FALSE(t.Eof());
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_EQ(t.FieldByName("Nr").AsInteger(), 3);
  t.Next();
  EXPECT_TRUE(t.Eof());
}

TEST(TTableCursor, DeleteLeavesTheCursorOnTheFollowingRecord) {
  TempDir dir;
  const fs::path db = SmallTable(dir, 4);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  // Nr runs 1, 2, 3, 4 and Open stands on 1. Deleting 2 leaves 1, 3, 4 with the cursor on 3; Next
  // moves to 4, and deleting that leaves 1, 3.
  t.Next();
  t.Delete();  // 2 goes, 3 takes its place
  EXPECT_EQ(t.FieldByName("Nr").AsInteger(), 3);
  EXPECT_EQ(t.RecNo(), 2);
  t.Next();
  t.Delete();  // the last goes: the cursor moves back to the new last
  EXPECT_EQ(t.FieldByName("Nr").AsInteger(), 3);
  EXPECT_EQ(t.RecordCount(), 2);
  // Delete while inserting drops the new record only.
  t.Append();
  t.FieldByName("Nr").SetAsInteger(9);
  t.Delete();
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t.RecordCount(), 2);
  t.First();
  // Deletes Nr 1, which puts the cursor on 3, so the second Delete needs no move to empty the
  // table.
  t.Delete();
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.Eof());
}

TEST(TTableEdit, AppendThenInsertDropsTheUntouchedRecord) {
  TempDir dir;
  const fs::path db = SmallTable(dir, 1);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.Append();
  t.Insert();  // nothing was entered: the appended record is dropped
  t.FieldByName("Nr").SetAsInteger(2);
  t.Post();
  // The record from SmallTable plus the one with Nr 2. A count of 3 would mean the untouched
  // record had been stored.
  EXPECT_EQ(t.RecordCount(), 2);
  // A record with values is posted when the next one starts.
  t.Append();
  t.FieldByName("Nr").SetAsInteger(3);
  // This Insert posts Nr 3 and opens another new record. That one is not counted while pending, so
  // the count is 3 both before and after Cancel drops it.
  t.Insert();
  EXPECT_EQ(t.RecordCount(), 3);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 3);
  // Cancel of an edit restores the record.
  t.First();
  t.Edit();
  t.FieldByName("Name").SetAsString("geändert");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Name").AsString(), "N1");
}

TEST(TTableFields, LookupIgnoresLetterCase) {
  TempDir dir;
  const fs::path db = dir / "F.DB";
  MakeTable(db, {{"Kundennummer", ftInteger}, {"Größe", ftString, 10}});
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  EXPECT_EQ(t.FieldByName("KUNDENNUMMER").Index(), 0);
  EXPECT_EQ(t.FieldByName("kundenNummer").Index(), 0);
  EXPECT_EQ(t.FieldByName("gRöße").Index(), 1);
  // ASSERT, because the next line dereferences the pointer. FindField reports a missing name with
  // nullptr, whereas FieldByName throws.
  ASSERT_NE(t.FindField("größe"), nullptr);
  EXPECT_EQ(t.FindField("größe")->FieldName(), "Größe");
  // Only letter case is ignored; "oe" and "ss" do not stand for ö and ß.
  EXPECT_EQ(t.FindField("Groesse"), nullptr);
  EXPECT_THROW(t.FieldByName("Fehlt"), EDBEngineError);
  EXPECT_EQ(t.GetFieldNames(), (std::vector<std::string>{"Kundennummer", "Größe"}));
}

// ------------------------------------------------------------ conversions

struct TextCase {
  // One conversion: `input` is assigned to a field of this type and size, and `shown` is what must
  // come back. Size is 0 for the types that are created without one.
  TFieldType type;
  int size;
  const char* input;
  const char* shown;  // AsString afterwards; nullptr: refused with kInvalidValue
};

class AsStringRoundTrip : public ::testing::TestWithParam<TextCase> {};

TEST_P(AsStringRoundTrip, StoresAndShows) {
  const TextCase& c = GetParam();
  TempDir dir;
  const fs::path db = dir / "W.DB";
  MakeTable(db, {{"Wert", c.type, c.size}});
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.Append();
  // The value is checked on assignment, not at Post, so the refusal is expected here and the
  // pending record is never posted.
  if (!c.shown) {
    EXPECT_EQ(CodeOf([&] { t.Fields(0).SetAsString(c.input); }), dbierr::kInvalidValue) << c.input;
    return;
  }
  t.Fields(0).SetAsString(c.input);
  t.Post();
  // Closing and opening again makes AsString decode what was stored in the file instead of the
  // record buffer. Open stands on the first record, the only one.
  t.Close();
  t.Open();
  EXPECT_EQ(t.Fields(0).AsString(), c.shown) << c.input;
}

// A decimal point is read like a comma, but "1.234,5" with both is refused. 40000 exceeds the
// 32767 of a 16-bit field, and 31.02.2000 is no date. Input may be looser than output: "4.5.96"
// shows as 04.05.1996 and "falsch" as False. Fractions of a second vanish, and a date without a
// time shows none. Text beyond an Alpha field's size is cut silently (eight letters to five),
// while a memo keeps text longer than its size of 10.
INSTANTIATE_TEST_SUITE_P(
    Texts, AsStringRoundTrip,
    ::testing::Values(TextCase{ftFloat, 0, "1,5", "1,5"}, TextCase{ftFloat, 0, "1.5", "1,5"},
                      TextCase{ftFloat, 0, "-0,25", "-0,25"}, TextCase{ftFloat, 0, "1.234,5", nullptr},
                      TextCase{ftFloat, 0, "abc", nullptr}, TextCase{ftCurrency, 0, "12,34", "12,34"},
                      TextCase{ftSmallint, 0, "-123", "-123"}, TextCase{ftSmallint, 0, "40000", nullptr},
                      TextCase{ftInteger, 0, " 42 ", "42"}, TextCase{ftInteger, 0, "4,2", nullptr},
                      TextCase{ftDate, 0, "04.05.1996", "04.05.1996"}, TextCase{ftDate, 0, "4.5.96", "04.05.1996"},
                      TextCase{ftDate, 0, "1996-05-04", "04.05.1996"}, TextCase{ftDate, 0, "31.02.2000", nullptr},
                      TextCase{ftTime, 0, "13:05:09", "13:05:09"}, TextCase{ftTime, 0, "13:05:09,987", "13:05:09"},
                      TextCase{ftTime, 0, "25:00", nullptr},
                      TextCase{ftDateTime, 0, "04.05.1996 13:05:09,5", "04.05.1996 13:05:09"},
                      TextCase{ftDateTime, 0, "04.05.1996", "04.05.1996"}, TextCase{ftBoolean, 0, "True", "True"},
                      TextCase{ftBoolean, 0, "falsch", "False"}, TextCase{ftBCD, 2, "12,50", "12,5"},
                      TextCase{ftBCD, 2, "-0,05", "-0,05"}, TextCase{ftString, 5, "abcdefgh", "abcde"},
                      TextCase{ftString, 10, "Müßig", "Müßig"}, TextCase{ftMemo, 10, "Zeile 1\r\nZeile 2 über 10",
                                                                          "Zeile 1\r\nZeile 2 über 10"}));

TEST(TTableFields, TimeLosesItsMilliseconds) {
  TempDir dir;
  const fs::path db = dir / "W.DB";
  MakeTable(db, {{"Zeit", ftTime}, {"Stempel", ftDateTime}});
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.Append();
  t.Fields(0).SetAsString("13:05:09,987");
  t.Fields(1).SetAsString("04.05.1996 00:00:01,750");
  t.Post();
  // A time is held as milliseconds since midnight: 13:05:09 is 47109 seconds, so 47109000. The
  // ,987 is cut off; rounding would give 47110000.
  EXPECT_EQ(t.Fields(0).AsInteger(), (13 * 3600 + 5 * 60 + 9) * 1000);
  // A timestamp also counts milliseconds, so the remainder by one day (86,400,000) is the time of
  // day: 00:00:01,750 leaves 1000, not 1750 or a rounded 2000.
  EXPECT_EQ(std::fmod(t.Fields(1).AsFloat(), 86'400'000.0), 1000.0);
}

TEST(TTableFields, EmptyTextClearsAndForeignCharactersAreRefused) {
  TempDir dir;
  const fs::path db = dir / "W.DB";
  MakeTable(db, {{"Name", ftString, 10}, {"Zahl", ftInteger}, {"Notiz", ftMemo, 10}});
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.Append();
  // All three fields get a value first, so the IsNull checks further down prove that the empty
  // text cleared them. For the number, empty text means null and is not refused as "abc" would be.
  t.Fields(0).SetAsString("x");
  t.Fields(1).SetAsString("7");
  t.Fields(2).SetAsString("etwas");
  t.Post();
  t.Edit();
  for (int i = 0; i < 3; ++i) t.Fields(i).SetAsString("");
  t.Post();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.Fields(i).IsNull()) << i;
  // The table's code page (1252) has no Greek letters: refused, not replaced.
  t.Edit();
  // A refused assignment leaves the record in edit, so the euro text can still be set and posted
  // without another Edit.
  EXPECT_EQ(CodeOf([&] { t.Fields(0).SetAsString("Ωmega"); }), dbierr::kCharNotInCodepage);
  EXPECT_EQ(CodeOf([&] { t.Fields(2).SetAsString("Ωmega"); }), dbierr::kCharNotInCodepage);
  t.Fields(0).SetAsString("€uro");  // but the euro sign it has
  t.Post();
  EXPECT_EQ(t.Fields(0).AsString(), "€uro");
}

TEST(TTableFields, DisplayTextOfLongFields) {
  TempDir dir;
  const fs::path db = dir / "L.DB";
  MakeTable(db, {{"Memo", ftMemo, 10},
                 {"Fmt", ftFmtMemo, 10},
                 {"Bild", ftGraphic, 10},
                 {"Bin", ftBlob, 10},
                 {"Ole", ftParadoxOle, 10},
                 {"Geld", ftCurrency}});
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.Append();
  // An explicit Post stores even an untouched record; it is dropped only when another Append or
  // Insert follows.
  t.Post();
  // In field order. Long fields show their kind instead of content, in mixed case when blank and
  // in capitals when filled; a blank currency field shows nothing.
  const std::vector<std::string> blank = {"(Memo)", "(FmtMemo)", "(Graphic)", "(Blob)", "(ParadoxOle)", ""};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.Fields(i).DisplayText(), blank[size_t(i)]);
  t.Edit();
  t.Fields(0).SetAsString("x");
  for (int i = 1; i < 5; ++i) t.Fields(i).SetBlob(std::string(50, 'b'));
  t.Fields(5).SetAsString("1234,5");
  t.Post();
  const std::vector<std::string> filled = {"(MEMO)", "(FMTMEMO)", "(GRAPHIC)", "(BLOB)", "(PARADOXOLE)",
                                           "1.234,50 €"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.Fields(i).DisplayText(), filled[size_t(i)]);
  // Grouping and currency sign belong to DisplayText only. AsString keeps the plain form, which
  // SetAsString accepts again.
  EXPECT_EQ(t.Fields(5).AsString(), "1234,5");
}

// ------------------------------------------------------------- assignment

// A table at `path` in code page `codepage` with a byte-order driver.
void MakeInCodepage(const fs::path& path, const char* driver, int codepage) {
  NewTable def;
  // One field kept inside the record and one whose longer text goes beyond it, so both storage
  // paths are converted.
  def.fields = {{"Name", PxType::Alpha, 20}, {"Notiz", PxType::Memo, 10}};
  def.sortName = driver;
  def.codepage = codepage;
  CreateTableFiles(path.string(), def);
}

// Returns the field's bytes as stored, past the code page conversion that AsString does. The
// cursor must stand on a posted record: RecNo counts from 1 and Locate from 0, so a RecNo of 0 or
// -1 would wrap to a huge index.
std::string StoredAlpha(TTable& t, int field) {
  Table& h = *t.Handle();
  return DecodeField(h.Fields()[size_t(field)], h.Record(h.Locate(uint32_t(t.RecNo() - 1)))).s;
}

// Fields are paired by position, so `to` needs at least as many as `from`. Afterwards `to` stands
// on the new record, which is where StoredAlpha and the field checks then read.
void CopyFirstRecord(TTable& from, TTable& to) {
  from.First();
  to.Append();
  for (int i = 0; i < from.FieldCount(); ++i) to.Fields(i).Assign(from.Fields(i));
  to.Post();
}

TEST(TTableAssign, TextIsConvertedBetweenCodePages) {
  TempDir dir;
  MakeInCodepage(dir / "ANSI.DB", "DBWINUS0", 1252);
  MakeInCodepage(dir / "OEM.DB", "ascii", 850);
  const std::string text = "Grüße aus Köln";
  const std::string memo = "Äpfel, Öl und Übermut: länger als der Vorspann";
  TTable a, o;
  a.SetTableName((dir / "ANSI.DB").string());
  o.SetTableName((dir / "OEM.DB").string());
  a.Open();
  o.Open();
  a.Append();
  a.Fields(0).SetAsString(text);
  a.Fields(1).SetAsString(memo);
  a.Post();
  CopyFirstRecord(a, o);
  EXPECT_EQ(o.Fields(0).AsString(), text);
  EXPECT_EQ(o.Fields(1).AsString(), memo);
  // The literal is split after \xE1 because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it.
  EXPECT_EQ(StoredAlpha(o, 0), "Gr\x81\xE1" "e aus K\x94ln");  // cp850 bytes
  // AsBlob gives the memo's stored bytes, AsString the converted text; checking both shows that
  // the memo was recoded and not just passed through.
  EXPECT_EQ(o.Fields(1).AsBlob().substr(0, 6), "\x8E" "pfel,");
  // And back.
  a.EmptyTable();
  CopyFirstRecord(o, a);
  EXPECT_EQ(StoredAlpha(a, 0), "Gr\xFC\xDF" "e aus K\xF6ln");  // cp1252 bytes
  EXPECT_EQ(a.Fields(1).AsString(), memo);
  // A character the target cannot hold is refused, never replaced.
  a.Edit();
  // cp1252 has the euro sign and cp850 does not, so the text is valid in the source and fails only
  // when assigned to the other table.
  a.Fields(0).SetAsString("5 €");
  a.Post();
  o.Append();
  EXPECT_EQ(CodeOf([&] { o.Fields(0).Assign(a.Fields(0)); }), dbierr::kCharNotInCodepage);
  o.Cancel();
}

TEST(TTableAssign, SameCodePagePassesBytesUnchanged) {
  // Bytes that cp1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) pass
  // between two cp1252 tables as they are, in Alpha fields and memos.
  TempDir dir;
  MakeInCodepage(dir / "A.DB", "DBWINUS0", 1252);
  MakeInCodepage(dir / "B.DB", "DBWINUS0", 1252);
  // The last byte, 0xE4, is an ordinary cp1252 letter (ä), so defined and undefined bytes are
  // mixed in one value.
  const std::string raw = "x\x81\x8D\x8F\x90\x9D\xE4";
  const std::string rawMemo = raw + std::string(40, '\x81');
  {
    // The record is written through the engine's Table, since these bytes are not valid text for
    // SetAsString. Both fields must be in `rec` before Insert takes it, and the table is closed
    // before TTable opens the same file.
    Table h((dir / "A.DB").string(), OpenMode::Shared);
    Bytes rec(h.Header().recordSize, 0);
    EncodeField(h.Fields()[0], Value::Text(raw), rec.data());
    h.StoreBlob(1, rawMemo, rec.data());
    h.Insert(rec.data());
    h.Close();
  }
  TTable a, b;
  a.SetTableName((dir / "A.DB").string());
  b.SetTableName((dir / "B.DB").string());
  a.Open();
  b.Open();
  CopyFirstRecord(a, b);
  // Compared as stored bytes, because a comparison through AsString would bring in the very
  // conversion that must not happen.
  EXPECT_EQ(StoredAlpha(b, 0), raw);
  EXPECT_EQ(b.Fields(1).AsBlob(), rawMemo);
}

TEST(TTableAssign, TwinOfADeclaredButWrongCodePageKeepsTheBytes) {
  // arabic.db declares cp1252 but holds cp1256 text: a twin made from its
  // field definitions has the same code page, and copied records keep
  // every byte.
  TempDir dir;
  const fs::path src = CopyTable("paradoxdbcopier/arabic.db", dir.path());
  TTable s, d;
  s.SetTableName(src.string());
  d.SetTableName((dir / "TWIN.DB").string());
  d.FieldDefs().Clear();
  // The definitions are read while s is still closed. d has to be closed as well, since
  // CreateTable is refused on an open dataset.
  s.FieldDefs().Update();
  for (const TFieldDef& f : s.FieldDefs().Items()) d.FieldDefs().Add(f);
  d.CreateTable();
  s.Open();
  d.Open();
  for (s.First(); !s.Eof(); s.Next()) {
    d.Append();
    for (int i = 0; i < s.FieldCount(); ++i) d.Fields(i).Assign(s.Fields(i));
    d.Post();
  }
  // ASSERT, because the loop below uses the source's count to index the twin. Records were
  // appended in cursor order, so equal indexes mean the same record.
  ASSERT_EQ(d.RecordCount(), s.RecordCount());
  Table& hs = *s.Handle();
  Table& hd = *d.Handle();
  EXPECT_EQ(hd.Header().BlockSize(), hs.Header().BlockSize());
  EXPECT_EQ(hd.CodepageNumber(), 1252);
  for (uint32_t i = 0; i < hs.RecordCount(); ++i) {
    const uint8_t* a = hs.Record(hs.Locate(i));
    const Bytes ra(a, a + hs.Header().recordSize);
    const uint8_t* b = hd.Record(hd.Locate(i));
    // Compares whole records, each at its own table's record size, so a different length fails as
    // well as a changed byte.
    EXPECT_EQ(Bytes(b, b + hd.Header().recordSize), ra) << "Satz " << i;
  }
}

}  // namespace
}  // namespace kwt::test
