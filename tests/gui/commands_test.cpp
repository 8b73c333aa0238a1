// The main window's table commands, driven through scripted dialogs.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QFile>

#include "app/form1.h"
#include "cli/cli_commands.h"
#include "engine/dbase/dbf_table.h"
#include "engine/errors.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "ui/scripted_dialogs.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using kwt::test::TempDir;
using kwt::test::DumpOf;
using kwt::test::Make;

// The path's raw bytes go through Qt's own file name decoding, so a folder name with umlauts or
// Cyrillic letters arrives in a dialog answer as the name that Qt would use for the same file.
QString Q(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

// A folder with one table of a few records, the form and scripted dialogs.
struct Fixture {
  // The order of the members matters. The table path is built from the folder, and members are
  // destroyed in reverse, so the form goes first, then the dialogs, and the folder last, when the
  // form no longer uses files in it.
  TempDir dir;
  fs::path table = dir / "Kunden.DB";
  ui::ScriptedDialogs dialogs;
  TForm1 form;
  // The numbers jump from 2 to 5, so a command that renumbers the records shows up in a dump, and
  // the next automatic number is 6, not 4.
  Fixture() { Make(table, "Nr:+, Name:A20, Notiz:M10", "Nr,Name,Notiz\r\n1,Anna,a\r\n2,Bernd,b\r\n5,Clara,c\r\n"); }
  // Collects the texts in the order shown, so a test can compare the whole list at once and an
  // extra message fails it too. The kind of each message is not looked at here.
  std::vector<QString> MessageTexts() const {
    std::vector<QString> v;
    for (const auto& m : dialogs.Messages()) v.push_back(m.text);
    return v;
  }
};

// True when a component of ours still holds the table: another one cannot
// have it to itself.
bool HeldOpen(const fs::path& table) {
  TTable other("Other");
  other.SetTableName(table.string());
  // Must be set before Open, because the probe only works if the opening itself asks for sole use
  // of the table.
  other.SetExclusive(true);
  try {
    other.Open();
  } catch (const std::exception& e) {
    // Any exception counts as held, but one that does not speak of a lock also fails the test. A
    // missing or damaged file therefore cannot pass unnoticed for a lock.
    EXPECT_NE(std::string(e.what()).find("gesperrt"), std::string::npos) << e.what();
    return true;
  }
  // The probe gives the table back at once, otherwise it would itself lock out whatever the test
  // does next.
  other.Close();
  return false;
}

// The dump is taken before and after the command. Since it contains the Nr column, equal dumps
// prove that the rebuilt table kept 1, 2 and 5 instead of counting anew as 1, 2 and 3.
TEST(Commands, VollreorgRebuildsTheTableAndKeepsItsNumbers) {
  Fixture f;
  const std::string before = DumpOf(f.table);
  // Answers are queued before the click, because click() runs the whole command and returns only
  // when it is over. The same order holds in the other tests.
  f.dialogs.AnswerOpen(Q(f.table));
  f.form.Button1->click();
  EXPECT_TRUE(f.dialogs.Messages().empty());
  EXPECT_EQ(f.form.Label1->Caption(), "fertig");
  EXPECT_EQ(f.form.ProgressBar1->Position(), 0);
  EXPECT_EQ(DumpOf(f.table), before);
  // The twin that the rebuild works with has to be gone once it has succeeded.
  EXPECT_FALSE(fs::exists(f.dir / "New_Kunden.DB"));
  EXPECT_FALSE(f.form.Table1.Active());
  EXPECT_FALSE(f.form.Table2.Active());
}

TEST(Commands, CancelledDialogChangesNothing) {
  struct Case {
    const char* name;
    // Picks the button out of a given form instead of holding a pointer to one, because each case
    // builds its own Fixture and the buttons do not exist yet when the table of cases is written.
    ui::TButton* (*button)(TForm1&);
    // The title the open dialog is left with. Only the merge sets one before it asks, so only its
    // case expects a text here.
    QString titleAfter;
  };
  const Case cases[] = {
      {"Vollreorg", [](TForm1& f) -> ui::TButton* { return f.Button1; }, ""},
      {"umbenennen", [](TForm1& f) -> ui::TButton* { return f.Button2; }, ""},
      {"leeren", [](TForm1& f) -> ui::TButton* { return f.Button3; }, ""},
      {"löschen", [](TForm1& f) -> ui::TButton* { return f.BitBtn1; }, ""},
      {"Struktur", [](TForm1& f) -> ui::TButton* { return f.BitBtn3; }, ""},
      {"zusammenführen", [](TForm1& f) -> ui::TButton* { return f.BitBtn4; }, "Haupttabelle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Compares the raw bytes of the file, not a dump, so a changed header or a rewritten block
    // with the same records would be noticed as well.
    const std::string before = kwt::test::ReadFile(f.table);
    f.dialogs.CancelOpen();
    c.button(f.form)->click();
    EXPECT_EQ(f.form.Label1->Caption(), "...");
    EXPECT_EQ(f.form.ProgressBar1->Position(), 0);
    EXPECT_EQ(f.form.OpenDialog1->Title(), c.titleAfter);
    EXPECT_EQ(kwt::test::ReadFile(f.table), before);
    EXPECT_TRUE(f.dialogs.Messages().empty());
    // Nothing pending means that the cancel was really used up. Without this check a button that
    // opened no dialog at all would pass.
    EXPECT_EQ(f.dialogs.Pending(), 0u);
  }
}

// The first dialog is answered and the second one cancelled, so the merge stops when it already
// knows the main table. It must not keep that table open or locked on this way out.
TEST(Commands, MergeWithSecondDialogCancelledLetsGoOfTheMainTable) {
  Fixture f;
  f.dialogs.AnswerOpen(Q(f.table));
  f.dialogs.CancelOpen();
  f.form.BitBtn4->click();
  EXPECT_FALSE(f.form.Table1.Active());
  EXPECT_FALSE(HeldOpen(f.table));
  EXPECT_EQ(f.form.OpenDialog1->Title(), "2. Tabelle");
  EXPECT_EQ(f.form.Label1->Caption(), "...");
  EXPECT_TRUE(f.dialogs.Messages().empty());
  // The next command, which sets no title, shows the one left behind.
  f.dialogs.CancelOpen();
  f.form.Button1->click();
  // The merge asked twice and Button1 once, so index 0 is the main table's dialog and index 2
  // belongs to the later command.
  ASSERT_EQ(f.dialogs.FileDialogs().size(), 3u);
  EXPECT_EQ(f.dialogs.FileDialogs()[0].title, "Haupttabelle");
  EXPECT_EQ(f.dialogs.FileDialogs()[2].title, "2. Tabelle");
}

TEST(Commands, MergeAppendsAndReportsTheCount) {
  Fixture f;
  const fs::path second = f.dir / "Zweite.DB";
  // The second table has its columns in another order, spells NAME differently and lacks Notiz.
  // The merge thus has to match fields by name without regard to case, not by position.
  Make(second, "NAME:A20, Nr:I", "NAME,Nr\r\nDora,9\r\nEmil,10\r\n");
  f.dialogs.AnswerOpen(Q(f.table));
  f.dialogs.AnswerOpen(Q(second));
  f.form.BitBtn4->click();
  EXPECT_TRUE(f.dialogs.Messages().empty());
  // The count is that of the merged table, 3 records before plus 2 appended, and not the number of
  // records copied.
  EXPECT_EQ(f.form.Label1->Caption(), "fertig ->5 Datensätze enthalten");
  EXPECT_EQ(f.form.ProgressBar1->Position(), 0);
  // Neither table stays open, the second one included.
  EXPECT_FALSE(f.form.Table1.Active());
  EXPECT_FALSE(f.form.Table2.Active());
  EXPECT_FALSE(HeldOpen(f.table));
  EXPECT_FALSE(HeldOpen(second));
  // Dora's 9 and Emil's 10 are not taken over. Nr is an automatic number in the main table, so the
  // new records go on after 5 with 6 and 7. Notiz has no source field and stays empty.
  EXPECT_EQ(DumpOf(f.table), "Nr,Name,Notiz\r\n1,Anna,a\r\n2,Bernd,b\r\n5,Clara,c\r\n6,Dora,\r\n7,Emil,\r\n");
}

TEST(Commands, MergeFailingPartWayLetsGoOfBothTables) {
  Fixture f;
  const fs::path main = f.dir / "Haupt.DB";
  const fs::path second = f.dir / "Zweite.DB";
  Make(main, "*Nr:I, Name:A20", "Nr,Name\r\n1,Anna\r\n2,Bernd\r\n");
  // Key 3 is new, key 1 is already Anna's, and key 4 would be new again. The failure thus falls
  // between a record that was inserted and one that is never reached.
  Make(second, "Nr:I, Name:A20", "Nr,Name\r\n3,Clara\r\n1,Doppelt\r\n4,Emil\r\n");
  f.dialogs.AnswerOpen(Q(main));
  f.dialogs.AnswerOpen(Q(second));
  f.form.BitBtn4->click();
  // The second record breaks off the merge while it is being inserted.
  ASSERT_EQ(f.dialogs.Messages().size(), 1u);
  EXPECT_TRUE(f.dialogs.Messages()[0].text.startsWith("Schlüsselverletzung")) << f.dialogs.Messages()[0].text.toStdString();
  // The progress text stays as it was when the merge broke off: at the second of the three
  // records, not back at "...".
  EXPECT_EQ(f.form.Label1->Caption(), "2 von 3");
  EXPECT_FALSE(f.form.Table1.Active());
  EXPECT_FALSE(f.form.Table2.Active());
  EXPECT_FALSE(HeldOpen(main));
  EXPECT_FALSE(HeldOpen(second));
  // The record being inserted is dropped; those before it stay.
  EXPECT_EQ(DumpOf(main), "Nr,Name\r\n1,Anna\r\n2,Bernd\r\n3,Clara\r\n");
}

TEST(Commands, DamagedTableIsRefusedByVollreorgBeforeAnythingIsWritten) {
  Fixture f;
  const fs::path keyed = f.dir / "K.DB";
  // Sound at first: the keys 1, 2 and 3 are distinct and in order, so the bytes copied below are
  // the only damage.
  Make(keyed, "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n2,b\r\n3,c\r\n");
  {
    // Damage: the third record gets the key of the second.
    std::string b = kwt::test::ReadFile(keyed);
    // Bytes 2 and 3 hold the size of the file header, low byte first, and bytes 0 and 1 the record
    // size. The casts to uint8_t keep a byte above 0x7F from turning negative where char is
    // signed.
    const int hs = int(uint8_t(b[2])) | (int(uint8_t(b[3])) << 8);
    const int rs = int(uint8_t(b[0])) | (int(uint8_t(b[1])) << 8);
    // The records start behind the file header and the 6 bytes that head the data block. A record
    // has 4 bytes of Nr and 10 of Name, so rs is 14: the second key lies at hs + 20, the third at
    // hs + 34. Copying 4 bytes makes the keys 1, 2, 2 and leaves the names alone.
    std::copy_n(b.begin() + hs + 6 + rs, 4, b.begin() + hs + 6 + 2 * rs);
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before it is read again.
    std::ofstream(keyed, std::ios::binary | std::ios::trunc) << b;
  }
  // Taken after the damage was done: the command has to leave the damaged file byte for byte as it
  // found it.
  const std::string before = kwt::test::ReadFile(keyed);
  f.dialogs.AnswerOpen(Q(keyed));
  f.form.Button1->click();
  ASSERT_EQ(f.dialogs.Messages().size(), 1u);
  const QString text = f.dialogs.Messages()[0].text;
  EXPECT_TRUE(text.startsWith("Beschädigte Tabellendaten")) << text.toStdString();
  EXPECT_TRUE(text.contains("Fehler in der Datenbank beseitigen")) << text.toStdString();
  // Refused before the copy began: no progress, no twin, nothing held.
  EXPECT_EQ(f.form.Label1->Caption(), "...");
  EXPECT_FALSE(f.form.Table1.Active());
  EXPECT_FALSE(f.form.Table2.Active());
  // The command must also take back the exclusive setting, or the next opening through Table1
  // would still ask for sole use.
  EXPECT_FALSE(f.form.Table1.Exclusive());
  EXPECT_FALSE(HeldOpen(keyed));
  EXPECT_EQ(kwt::test::ReadFile(keyed), before);
  EXPECT_FALSE(fs::exists(f.dir / "New_K.DB"));
}

TEST(Commands, LockedTableIsReported) {
  Fixture f;
  TTable other("Other");
  other.SetTableName(f.table.string());
  // This component keeps the table to itself during all three clicks, so each command meets the
  // lock when it wants the table.
  other.SetExclusive(true);
  other.Open();
  // Rebuilding, emptying and deleting would each change or remove the file, which is why the
  // table's existence and its records are checked afterwards.
  for (ui::TButton* button : std::vector<ui::TButton*>{f.form.Button1, f.form.Button3, f.form.BitBtn1}) {
    f.dialogs.AnswerOpen(Q(f.table));
    button->click();
  }
  ASSERT_EQ(f.dialogs.Messages().size(), 3u);
  for (const auto& m : f.dialogs.Messages()) EXPECT_TRUE(m.text.contains("gesperrt")) << m.text.toStdString();
  EXPECT_TRUE(fs::exists(f.table));
  // The lock is given up before the dump, so that reading the table is not hindered by it.
  other.Close();
  EXPECT_EQ(DumpOf(f.table), "Nr,Name,Notiz\r\n1,Anna,a\r\n2,Bernd,b\r\n5,Clara,c\r\n");
}

// A command that leaves Table1 open with a posted record whose primary
// index is still to be written, after a folder has taken the place of the
// index file: closing Table1 then fails. (The first Post after opening
// writes the table and its index at once; the second one, right after it,
// leaves them to the next sync, which here is the closing.)
class IndexBlockedForm1 : public TForm1 {
 public:
  fs::path table;
  // Chooses between a command that ends normally and one that throws, with the table left open in
  // both cases.
  bool commandFails = false;

  void Button1Click() override {
    Table1.SetTableName(table.string());
    Table1.Open();
    // Two records are needed: the first Post still writes the index while its file is in place,
    // and only the second leaves work for the closing.
    for (const int nr : {7, 8}) {
      Table1.Append();
      Table1.FieldByName("Nr").SetAsInteger(nr);
      Table1.Post();
    }
    fs::remove(IndexFile());
    // Creates both levels. The inner folder keeps the outer one from being empty, so it cannot be
    // cleared away by a plain remove to make room for an index file.
    fs::create_directories(IndexFile() / "besetzt");
    // Thrown only after the index has been blocked, so the command's own failure and the failed
    // closing both occur in one click.
    if (commandFails) throw std::runtime_error("Befehl gescheitert");
  }
  // replace_extension changes the path it is called on, hence the copy. For K.DB the result is
  // K.PX in the same folder, while the member table stays as it is.
  fs::path IndexFile() const { return fs::path(table).replace_extension(".PX"); }
};

TEST(Commands, FailedClosingIsReportedAfterTheCommandsOwnFailure) {
  const struct {
    const char* name;
    bool commandFails;
  } cases[] = {{"command done", false}, {"command failed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Built anew for each case, so the number of messages checked below belongs to this one click.
    ui::ScriptedDialogs dialogs;
    IndexBlockedForm1 form;
    form.table = dir / "K.DB";
    form.commandFails = c.commandFails;
    Make(form.table, "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n");
    form.Button1->click();

    std::vector<QString> texts;
    for (const auto& m : dialogs.Messages()) {
      EXPECT_EQ(m.kind, ui::MessageKind::Error);
      texts.push_back(m.text);
    }
    // One message for the failed closing, and one more before it if the command itself threw.
    // Neither failure may hide the other.
    ASSERT_EQ(texts.size(), c.commandFails ? 2u : 1u);
    if (c.commandFails) {
      // The box ends the text with a full stop that the exception's text did not have.
      EXPECT_EQ(texts[0], "Befehl gescheitert.");
    }
    // In both cases the last message is the one about the closing, and it has to name the index
    // file that could not be written.
    EXPECT_TRUE(texts.back().contains(QString::fromStdString(form.IndexFile().string()))) << texts.back().toStdString();
    // The table is let go of all the same.
    EXPECT_FALSE(form.Table1.Active());
    EXPECT_FALSE(form.CommandRunning());
    // The blocking folder has to go before the probe: HeldOpen takes any exception for a held
    // table, so trouble with the index could look like a lock.
    fs::remove_all(form.IndexFile());
    EXPECT_FALSE(HeldOpen(form.table));
  }
}

TEST(Commands, RenameAsksForTheNewName) {
  Fixture f;
  f.dialogs.AnswerOpen(Q(f.table));
  f.dialogs.AnswerInput("Neu");  // without extension
  f.form.Button2->click();
  ASSERT_EQ(f.dialogs.InputBoxes().size(), 1u);
  EXPECT_EQ(f.dialogs.InputBoxes()[0].caption, "Neuer Tabellenname");
  EXPECT_EQ(f.dialogs.InputBoxes()[0].prompt, "Neuer Name");
  // The proposal is the bare file name with its extension and without the folder.
  EXPECT_EQ(f.dialogs.InputBoxes()[0].defaultText, "Kunden.DB");
  EXPECT_TRUE(f.dialogs.Messages().empty());
  EXPECT_FALSE(fs::exists(f.table));
  // The extension missing from the input is taken over from the old name, and the memo file is
  // renamed along with the table, since Notiz keeps its text there.
  EXPECT_TRUE(fs::exists(f.dir / "Neu.DB"));
  EXPECT_TRUE(fs::exists(f.dir / "Neu.MB"));
  EXPECT_EQ(f.form.Label1->Caption(), "...");

  // Cancelling the input box gives the proposed text: the table keeps its name.
  f.dialogs.AnswerOpen(Q(f.dir / "Neu.DB"));
  f.dialogs.CancelInput();
  f.form.Button2->click();
  EXPECT_TRUE(f.dialogs.Messages().empty());
  EXPECT_TRUE(fs::exists(f.dir / "Neu.DB"));
}

// Both commands run on the same table one after the other, so the deletion also shows that
// emptying let go of it. Each must take the memo field's file into account.
TEST(Commands, EmptyAndDelete) {
  Fixture f;
  f.dialogs.AnswerOpen(Q(f.table));
  f.form.Button3->click();
  // The header line alone remains: the fields are kept and the records are gone.
  EXPECT_EQ(DumpOf(f.table), "Nr,Name,Notiz\r\n");
  EXPECT_EQ(f.form.Label1->Caption(), "...");
  f.dialogs.AnswerOpen(Q(f.table));
  f.form.BitBtn1->click();
  EXPECT_FALSE(fs::exists(f.table));
  EXPECT_FALSE(fs::exists(f.dir / "Kunden.MB"));
  EXPECT_TRUE(f.dialogs.Messages().empty());
}

TEST(Commands, StructureCopy) {
  Fixture f;
  const fs::path target = f.dir / "Leer.DB";
  f.dialogs.AnswerOpen(Q(f.table));
  f.dialogs.AnswerSave(Q(target));
  f.form.BitBtn3->click();
  EXPECT_EQ(DumpOf(target), "Nr,Name,Notiz\r\n");
  EXPECT_EQ(f.form.Label1->Caption(), "fertig");
  ASSERT_EQ(f.dialogs.FileDialogs().size(), 2u);
  // Index 0 is the dialog for the source table, index 1 the save dialog for the target.
  EXPECT_EQ(f.dialogs.FileDialogs()[1].title, "neuer Tabellenname");
  // Onto the very same path text: nothing happens, not even "fertig".
  f.form.Label1->SetCaption("...");
  f.dialogs.AnswerOpen(Q(f.table));
  f.dialogs.AnswerSave(Q(f.table));
  f.form.BitBtn3->click();
  // The first copy had left "fertig" here. The caption was put back by hand, so a second "fertig"
  // could only come from this click.
  EXPECT_EQ(f.form.Label1->Caption(), "...");
  EXPECT_EQ(DumpOf(f.table), "Nr,Name,Notiz\r\n1,Anna,a\r\n2,Bernd,b\r\n5,Clara,c\r\n");
}

// The window's commands on a dBase table: each runs the dBase command of
// its kind (the reorganisation, indexes, packing, repair, merge across the
// formats, structure copy, rename, empty, delete) instead of the Paradox one.
TEST(Commands, EveryCommandTakesADbaseTable) {
  Fixture f;
  const fs::path dbf = f.dir / "KUNDEN.DBF";
  {
    // Builds the dBase table through the same component that the form uses. The block closes it
    // before the first command wants to open the file.
    TTable t("Table1");
    t.SetTableName(dbf.string());
    t.FieldDefs().Add("NAME", ftString, 20);
    t.FieldDefs().Add("NOTIZ", ftMemo, 10);
    t.CreateTable();
    t.Open();
    for (const char* name : {"Anna", "Bernd", "Clara", "Dora"}) {
      t.Append();
      t.FieldByName("NAME").SetAsString(name);
      t.FieldByName("NOTIZ").SetAsString(std::string("über ") + name);
      t.Post();
    }
    // First and Next lead to the second record, which is Bernd. Delete only marks it, so it stays
    // in the file for the reorganisation to drop.
    t.First();
    t.Next();
    t.Delete();  // Bernd: marked deleted
    t.Close();
  }
  // Reads the file with the dBase reader itself, because marked records have to be visible here.
  // Records count from 1, field 0 is NAME, and a star stands before a marked one, as in
  // "Anna;*Bernd;".
  auto names = [](const fs::path& p) {
    dbase::DbfTable t(p.string(), OpenMode::SharedReadOnly);
    std::string out;
    for (uint32_t r = 1; r <= t.RecordCount(); ++r)
      out += std::string(dbase::DbfTable::Deleted(t.Record(r)) ? "*" : "") + t.FieldValue(t.Record(r), 0).s + ";";
    return out;
  };
  // Clears the records of earlier dialogs first, so the checks after each call see only the
  // messages of this one command.
  auto run = [&](ui::TButton* button, std::initializer_list<fs::path> opens) {
    f.dialogs.ClearRecords();
    for (const fs::path& p : opens) f.dialogs.AnswerOpen(Q(p));
    button->click();
  };
  // Everything but a plain message counts, so an unexpected question fails the test just as an
  // error does. Plain ones, such as "Tabelle gepackt", are normal results.
  auto errors = [&] {
    std::vector<QString> v;
    for (const auto& m : f.dialogs.Messages())
      if (m.kind != ui::MessageKind::Plain) v.push_back(m.text);
    return v;
  };
  EXPECT_EQ(names(dbf), "Anna;*Bernd;Clara;Dora;");

  run(f.form.Button1, {dbf});  // Vollreorg: the records not marked deleted
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(f.form.Label1->Caption(), "fertig");
  EXPECT_EQ(names(dbf), "Anna;Clara;Dora;");
  EXPECT_FALSE(fs::exists(f.dir / "New_KUNDEN.DBF"));

  run(f.form.BitBtn5, {dbf});
  EXPECT_EQ(f.MessageTexts(), (std::vector<QString>{"Indexe aufgebaut"}));
  run(f.form.BitBtn6, {dbf});
  EXPECT_EQ(f.MessageTexts(), (std::vector<QString>{"Tabelle gepackt"}));
  run(f.form.BitBtn7, {dbf});
  EXPECT_TRUE(errors().empty());
  // The repair ends with one plain message. Its wording is left open here, and the names show that
  // no record was lost.
  ASSERT_EQ(f.dialogs.Messages().size(), 1u);
  EXPECT_EQ(names(dbf), "Anna;Clara;Dora;");

  // A Paradox table merged into the dBase one by field name.
  const fs::path second = f.dir / "Zweite.DB";
  Make(second, "NAME:A20, Nr:I", "NAME,Nr\r\nEmil,9\r\n");
  run(f.form.BitBtn4, {dbf, second});
  EXPECT_TRUE(errors().empty());
  // The 3 records left by the reorganisation plus Emil. Nr has no counterpart in the dBase table
  // and is left out.
  EXPECT_EQ(f.form.Label1->Caption(), "fertig ->4 Datensätze enthalten");
  EXPECT_EQ(names(dbf), "Anna;Clara;Dora;Emil;");

  f.dialogs.ClearRecords();
  f.dialogs.AnswerOpen(Q(dbf));
  // The target is given without an extension; the copy has to take on that of its source and
  // become LEER.DBF.
  f.dialogs.AnswerSave(Q(f.dir / "LEER"));
  f.form.BitBtn3->click();
  EXPECT_TRUE(errors().empty());
  // An empty text means no record at all, not even one marked as deleted.
  EXPECT_EQ(names(f.dir / "LEER.DBF"), "");

  f.dialogs.ClearRecords();
  f.dialogs.AnswerOpen(Q(dbf));
  f.dialogs.AnswerInput("NEU.DBF");
  f.form.Button2->click();
  EXPECT_TRUE(errors().empty());
  EXPECT_FALSE(fs::exists(dbf));
  const fs::path renamed = f.dir / "NEU.DBF";
  ASSERT_TRUE(fs::exists(renamed));
  EXPECT_TRUE(fs::exists(f.dir / "NEU.DBT"));

  run(f.form.Button3, {renamed});  // empty: every record marked deleted
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(names(renamed), "*Anna;*Clara;*Dora;*Emil;");
  run(f.form.BitBtn1, {renamed});
  EXPECT_TRUE(errors().empty());
  EXPECT_FALSE(fs::exists(renamed));
  EXPECT_FALSE(fs::exists(f.dir / "NEU.DBT"));
  EXPECT_FALSE(f.form.Table1.Active());
  EXPECT_FALSE(f.form.Table2.Active());
}

// A table of the user's named like the twin: the window asks before it is
// replaced; "Nein" leaves everything as it was.
TEST(Commands, VollreorgAsksBeforeItReplacesATableNamedLikeTheTwin) {
  // Each answer gets its own Fixture, because "Ja" uses up the twin. The casts to int give the
  // list a single type.
  for (const int answer : {int(ui::mrNo), int(ui::mrYes)}) {
    SCOPED_TRACE(answer);
    Fixture f;
    const fs::path twin = f.dir / "New_Kunden.DB";
    Make(twin, "Eigen:A10", "Eigen\r\nmeins\r\n");
    const std::string before = DumpOf(f.table);
    // Listed after the twin was made, so equal lists later mean that the twin is still there and
    // nothing was added.
    const auto files = kwt::test::FilesIn(f.dir.path());
    f.dialogs.AnswerOpen(Q(f.table));
    f.dialogs.AnswerMessage(answer);
    f.form.Button1->click();
    ASSERT_EQ(f.dialogs.Messages().size(), 1u);
    const auto& question = f.dialogs.Messages()[0];
    EXPECT_EQ(question.kind, ui::MessageKind::Confirmation);
    EXPECT_EQ(question.text, "Die Tabelle " + Q(twin) + " existiert bereits. Soll sie überschrieben werden?");
    EXPECT_EQ(question.buttons, ui::mbYes | ui::mbNo);
    EXPECT_FALSE(f.form.Table1.Active());
    EXPECT_FALSE(f.form.Table2.Active());
    // Holds for both answers: rebuilding the table keeps its records, and refusing does not touch
    // it.
    EXPECT_EQ(DumpOf(f.table), before);
    if (answer == ui::mrNo) {
      EXPECT_EQ(f.form.Label1->Caption(), "...");
      EXPECT_EQ(kwt::test::FilesIn(f.dir.path()), files);
    } else {
      EXPECT_EQ(f.form.Label1->Caption(), "fertig");
      // After "Ja" the user's table gives way to the command's own twin, which is gone when the
      // command ends.
      EXPECT_FALSE(fs::exists(twin));
    }
  }
}

TEST(Commands, MergeRefusesTheMainTableAsTheSecond) {
  Fixture f;
  const auto files = kwt::test::FilesIn(f.dir.path());
  f.dialogs.AnswerOpen(Q(f.table));
  // Names the same file with an extra "." in the path. As texts the two paths differ, so comparing
  // the strings alone would not recognise the main table.
  f.dialogs.AnswerOpen(Q(f.dir / "." / "Kunden.DB"));
  f.form.BitBtn4->click();
  ASSERT_EQ(f.dialogs.Messages().size(), 1u);
  EXPECT_EQ(f.dialogs.Messages()[0].kind, ui::MessageKind::Error);
  EXPECT_TRUE(f.dialogs.Messages()[0].text.contains("Haupttabelle selbst")) << f.dialogs.Messages()[0].text.toStdString();
  EXPECT_FALSE(f.form.Table1.Active());
  EXPECT_EQ(kwt::test::FilesIn(f.dir.path()), files);
}

// "Indexe neu Aufbauen" and "Tabelle bereinigen" in a folder whose name code
// page 850 cannot hold.
TEST(Commands, PackAndIndexesUnderAPathBeyondCodePage850) {
  Fixture f;
  const fs::path folder = f.dir / "Dřevo € Кириллица";
  fs::create_directories(folder);
  const fs::path table = folder / "Kunden.DB";
  Make(table, "*Nr:I, Name:A20", "Nr,Name\r\n1,a\r\n2,b\r\n3,c\r\n");
  {
    TTable t("T");
    t.SetTableName(table.string());
    t.Open();
    t.First();
    // Takes out the first record, key 1, so the packing and the index built after it have to work
    // with 2 and 3.
    t.Delete();
    t.Close();
  }
  f.dialogs.AnswerOpen(Q(table));
  f.form.BitBtn6->click();
  f.dialogs.AnswerOpen(Q(table));
  f.form.BitBtn5->click();
  // Both clicks ran without clearing the records in between, so the messages stand in the order
  // packing, then indexes.
  ASSERT_EQ(f.dialogs.Messages().size(), 2u);
  EXPECT_EQ(f.dialogs.Messages()[0].text, "Tabelle gepackt");
  EXPECT_EQ(f.dialogs.Messages()[1].text, "Indexe aufgebaut");
  EXPECT_EQ(DumpOf(table), "Nr,Name\r\n2,b\r\n3,c\r\n");
  EXPECT_FALSE(f.form.Table1.Active());
  EXPECT_FALSE(f.form.Table1.Exclusive());
}

// A command whose failure names a file with bytes that are no UTF-8.
class ForeignNameForm1 : public TForm1 {
 public:
  void BitBtn1Click() override {
    // The byte 0xFC is an umlaut in Latin-1 but cannot occur in UTF-8. The escape ends before the
    // n, because n is no hexadecimal digit.
    throw EDBEngineError(dbierr::kNoSuchTable, "Tabelle existiert nicht.\nDatei: /daten/K\xFCnden.DB");
  }
};

TEST(Commands, ErrorBoxShowsBytesThatAreNoUtf8Escaped) {
  ui::ScriptedDialogs dialogs;
  ForeignNameForm1 form;
  form.BitBtn1->click();
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  // The doubled backslash is a single one in the box: the user reads the four characters \xFC in
  // place of the byte. The line break is kept and a full stop is added.
  EXPECT_EQ(dialogs.Messages()[0].text, "Tabelle existiert nicht.\nDatei: /daten/K\\xFCnden.DB.");
}

}  // namespace
}  // namespace kwt
