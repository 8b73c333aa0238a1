// The main window's writing commands while a Paradox program holds the lock
// files of the table's folder (a second process holds a byte-range lock on
// PDOXUSRS.LCK): each shows the engine's "gesperrt" message and leaves
// every file as it was.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>

#include "app/form1.h"
#include "engine/errors.h"
#include "inspector/form2.h"
#include "tests/fake_tutil/fake_control.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/foreign_lock.h"
#include "ui/scripted_dialogs.h"
#include "ui/status_bar.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using kwt::test::Changed;
using kwt::test::ForeignLock;
using kwt::test::Make;
using kwt::test::ReadFile;
using kwt::test::Snapshot;
using kwt::test::TempDir;

// Presses the main form's buttons with scripted dialog answers while a ForeignLock holds
// PDOXUSRS.LCK in the folder of the tables. Folders sets up one locked and one unlocked folder
// with small tables; the command list runs one button per row, and snapshots of both folders show
// whether a file changed. The same test then releases the lock and packs a table to show that the
// refusal ends with it. The second test opens the inspector under the lock, where reading works
// but Post raises the engine's locked error.
QString Q(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }


struct Folders {
  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order of their declaration.
  TempDir root;
  fs::path busy = root / "daten";
  fs::path free = root / "frei";
  fs::path table = busy / "Kunden.DB";
  fs::path target = busy / "Ziel.DB";
  fs::path other = free / "Zweite.DB";
  Folders() {
    fs::create_directories(busy);
    fs::create_directories(free);
    Make(table, "*Nr:I, Name:A20, Notiz:M10", "Nr,Name,Notiz\r\n1,Anna,a\r\n2,Bernd,b\r\n");
    Make(target, "A:I", "A\r\n7\r\n");
    Make(other, "*Nr:I, Name:A20, Notiz:M10", "Nr,Name,Notiz\r\n4,Dora,d\r\n");
  }
};

TEST(WindowLocks, EveryWritingCommandRefusesWhileAParadoxProgramHoldsTheFolder) {
  Folders f;
  test::FakeTUtil fake;
  // Comes after Folders, whose constructor still has to write the tables into this folder.
  ForeignLock paradox((f.busy / "PDOXUSRS.LCK").string());
  const struct {
    const char* name;
    std::function<void(ui::ScriptedDialogs&, TForm1&)> run;
  } commands[] = {
      {"Vollreorg",
       [&](ui::ScriptedDialogs& d, TForm1& form) {
         d.AnswerOpen(Q(f.table));
         form.Button1->click();
       }},
      {"rename",
       [&](ui::ScriptedDialogs& d, TForm1& form) {
         d.AnswerOpen(Q(f.table));
         d.AnswerInput("Neu");
         form.Button2->click();
       }},
      {"empty",
       [&](ui::ScriptedDialogs& d, TForm1& form) {
         d.AnswerOpen(Q(f.table));
         form.Button3->click();
       }},
      {"delete",
       [&](ui::ScriptedDialogs& d, TForm1& form) {
         d.AnswerOpen(Q(f.table));
         form.BitBtn1->click();
       }},
      {"structure copy onto an existing table",
       [&](ui::ScriptedDialogs& d, TForm1& form) {
         // The source lies in the unlocked folder, so the refusal can only come from the lock on
         // the target's folder.
         d.AnswerOpen(Q(f.other));
         d.AnswerSave(Q(f.target));
         form.BitBtn3->click();
       }},
      {"merge",
       [&](ui::ScriptedDialogs& d, TForm1& form) {
         d.AnswerOpen(Q(f.table));
         // The second table is outside the locked folder; freeBefore checks that it stays
         // untouched too.
         d.AnswerOpen(Q(f.other));
         form.BitBtn4->click();
       }},
      {"index rebuild",
       [&](ui::ScriptedDialogs& d, TForm1& form) {
         d.AnswerOpen(Q(f.table));
         form.BitBtn5->click();
       }},
      {"pack",
       [&](ui::ScriptedDialogs& d, TForm1& form) {
         d.AnswerOpen(Q(f.table));
         form.BitBtn6->click();
       }},
      {"repair",
       [&](ui::ScriptedDialogs& d, TForm1& form) {
         d.AnswerOpen(Q(f.table));
         form.BitBtn7->click();
       }},
  };
  // Taken with the lock already in place, so the lock file is part of the starting state and does
  // not count as a change.
  const auto busyBefore = Snapshot(f.busy);
  const auto freeBefore = Snapshot(f.free);
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    // Fresh dialogs and a fresh form for each command keep messages, leftover answers and an open
    // table from reaching the next one.
    ui::ScriptedDialogs dialogs;
    TForm1 form;
    c.run(dialogs, form);
    // Must stop the test here, since back() on an empty list is undefined.
    ASSERT_FALSE(dialogs.Messages().empty());
    const QString text = dialogs.Messages().back().text;
    EXPECT_EQ(dialogs.Messages().back().kind, ui::MessageKind::Error);
    EXPECT_TRUE(text.contains("gesperrt")) << text.toStdString();
    EXPECT_TRUE(text.contains("PDOXUSRS.LCK")) << text.toStdString();
    // A refused command must not leave the form's table open either.
    EXPECT_FALSE(form.Table1.Active());
    EXPECT_EQ(Changed(busyBefore, Snapshot(f.busy)), std::vector<std::string>{});
    EXPECT_EQ(Changed(freeBefore, Snapshot(f.free)), std::vector<std::string>{});
  }
  // The repair did not even start its verification.
  EXPECT_EQ(fake.Log().find("TUVerifyTable"), std::string::npos) << fake.Log();

  // Once the program has gone, the lock file it left does not block.
  paradox.Release();
  ui::ScriptedDialogs dialogs;
  TForm1 form;
  dialogs.AnswerOpen(Q(f.table));
  form.BitBtn6->click();
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  EXPECT_EQ(dialogs.Messages()[0].text, "Tabelle gepackt");
  // The file is still there after a successful pack, so it is the byte-range lock that blocks and
  // not the presence of the file.
  EXPECT_TRUE(fs::exists(f.busy / "PDOXUSRS.LCK"));
}

// Viewing is reading: the inspector shows the table while the program holds
// the folder; an edit in it is refused before anything is written.
TEST(WindowLocks, InspectorShowsTheTableAndRefusesEdits) {
  Folders f;
  ui::ScriptedDialogs dialogs;
  TForm1 form1;
  TForm2 form2;
  // The global points at a local form for the length of this test and is cleared again below,
  // before form2 goes out of scope.
  Form2 = &form2;
  ForeignLock paradox((f.busy / "PDOXUSRS.LCK").string());
  const auto before = Snapshot(f.busy);
  bool shown = false;
  dialogs.AnswerOpen(Q(f.table));
  // Runs in place of the user while the inspector is shown modally, inside the click on BitBtn2
  // further down.
  dialogs.OnModal([&](ui::TForm&) {
    shown = true;
    EXPECT_TRUE(form2.Table1.Active());
    EXPECT_EQ(form2.StatusBar1->PanelText(0), QStringLiteral("2 Datensätze"));
    form2.Table1.Append();
    // Key 9 is not among the existing keys 1 and 2, so the refusal cannot be a key violation.
    form2.Table1.FieldByName("Nr").SetAsInteger(9);
    try {
      form2.Table1.Post();
      ADD_FAILURE() << "posted while another program holds the folder";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kLocked) << e.what();
    }
    // Drops the appended record that Post refused, so the inspector does not close with an edit
    // pending.
    form2.Table1.Cancel();
  });
  form1.BitBtn2->click();
  Form2 = nullptr;
  // Without this the test would pass even if the inspector never opened, because the checks above
  // sit in the callback.
  EXPECT_TRUE(shown);
  EXPECT_TRUE(dialogs.Messages().empty());
  EXPECT_EQ(Changed(before, Snapshot(f.busy)), std::vector<std::string>{});
}

}  // namespace
}  // namespace kwt
