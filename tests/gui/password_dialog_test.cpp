// The password dialog of protected tables: how it looks, and the main
// window's commands on a protected table (asked once per run, a wrong
// password told and asked again, a cancel followed by the engine's message).
#include <filesystem>

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/form1.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/table_crypt.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/protected_tables.h"
#include "ui/password_dialog.h"
#include "ui/qt_dialogs.h"
#include "ui/scripted_dialogs.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

QString Q(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

TEST(PasswordDialog, CaptionMaskedEditAndButtons) {
  ui::PasswordRequest r;
  r.caption = "Passwort eingeben";
  r.prompt = "Passwort für die Tabelle KUNDEN.DB:";
  const auto d = ui::BuildPasswordDialog(r);
  EXPECT_EQ(d->windowTitle(), "Passwort eingeben");
  EXPECT_EQ(d->findChild<QLabel*>("prompt")->text(), r.prompt);
  auto* edit = d->findChild<QLineEdit*>("edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_TRUE(edit->inputMethodHints() & Qt::ImhSensitiveData);
  EXPECT_EQ(d->findChild<QPushButton*>("ok")->text(), "OK");
  EXPECT_TRUE(d->findChild<QPushButton*>("ok")->isDefault());
  EXPECT_EQ(d->findChild<QPushButton*>("cancel")->text(), "Abbrechen");
}

// A protected table of a few records, the window and scripted dialogs.
struct Fixture {
  TempDir dir;
  fs::path table = dir / "Kunden.DB";
  ui::ScriptedDialogs dialogs;
  TForm1 form;
  test::PasswordScope passwords;
  Fixture() {
    test::Make(table, "Nr:+, Name:A20, Notiz:M10", "Nr,Name,Notiz\r\n1,Anna,a\r\n2,Bernd,b\r\n5,Clara,c\r\n");
    test::ProtectTable(table, "Sesam");
    ui::InstallPasswordDialog();  // the scope took it away
  }
  std::string Dump() {
    AddPassword("Sesam");
    const std::string d = test::DumpOf(table);
    RemoveAllPasswords();
    return d;
  }
};

TEST(PasswordDialog, VollreorgAsksUntilTheRightPasswordAndOnlyOnce) {
  Fixture f;
  const std::string before = f.Dump();
  const std::string bytes = test::ReadFile(f.table);
  // A wrong password first: told in an error box, then asked again.
  f.dialogs.AnswerOpen(Q(f.table));
  f.dialogs.AnswerPassword("sesam");
  f.dialogs.AnswerPassword("Sesam");
  f.form.Button1->click();
  ASSERT_EQ(f.dialogs.PasswordDialogs().size(), 2u);
  EXPECT_EQ(f.dialogs.PasswordDialogs()[0].caption, "Passwort eingeben");
  EXPECT_NE(f.dialogs.PasswordDialogs()[0].prompt.indexOf("Kunden.DB"), -1);
  ASSERT_EQ(f.dialogs.Messages().size(), 1u);
  EXPECT_EQ(f.dialogs.Messages()[0].text, "Das Passwort ist falsch.");
  EXPECT_EQ(f.dialogs.Messages()[0].kind, ui::MessageKind::Error);
  EXPECT_EQ(f.form.Label1->Caption(), "fertig");
  // The twin took the table's place, protected with the same password.
  EXPECT_EQ(test::KeyOf(f.table), crypt::PasswordChecksum("Sesam"));
  EXPECT_NE(test::ReadFile(f.table), bytes);

  // The password stays given for the run: the next command does not ask.
  f.dialogs.ClearRecords();
  f.dialogs.AnswerOpen(Q(f.table));
  f.form.BitBtn6->click();  // pack
  EXPECT_TRUE(f.dialogs.PasswordDialogs().empty());
  EXPECT_EQ(f.dialogs.Pending(), 0u);
  EXPECT_EQ(f.Dump(), before);
}

TEST(PasswordDialog, CancelShowsTheEnginesMessageAndChangesNothing) {
  Fixture f;
  const auto files = test::FilesIn(f.dir.path());
  f.dialogs.AnswerOpen(Q(f.table));
  f.dialogs.CancelPassword();
  f.form.Button1->click();
  EXPECT_EQ(f.dialogs.PasswordDialogs().size(), 1u);
  ASSERT_EQ(f.dialogs.Messages().size(), 1u);
  EXPECT_NE(f.dialogs.Messages()[0].text.indexOf("passwortgeschützt"), -1) << f.dialogs.Messages()[0].text.toStdString();
  EXPECT_EQ(test::FilesIn(f.dir.path()), files);
  EXPECT_FALSE(f.form.Table1.Active());
}

}  // namespace
}  // namespace kwt
