// The dialogs: the scripted seam the tests drive them with, the dialog
// components and helpers on top of it, and the real Qt dialogs behind it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "tests/gui/gui_test_util.h"
#include "tests/support/fixtures.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/qt_dialogs.h"
#include "ui/scripted_dialogs.h"

namespace kwt::ui {
namespace {

// Checks the dialog layer from both ends. The first tests queue answers in ScriptedDialogs, run
// the dialog components and helpers, and read back the recorded requests; the later ones build the
// Qt dialogs or run them for real. A real modal call blocks until its dialog ends, so WhenModal
// has to be set up before it, to press a button or close a window from within the event loop. The
// Build functions return a dialog without running it, which lets captions, filters and options be
// read directly.
TEST(ScriptedDialogs, AnswersInOrderPerKindAndRecordsEveryRequest) {
  ScriptedDialogs dialogs;
  dialogs.AnswerOpen(QStringLiteral("/daten/KUNDEN.DB"));
  // Answers are queued per kind: the save dialog that runs between the two open dialogs takes its
  // own answer and leaves this cancel for the second open.Execute().
  dialogs.CancelOpen();
  dialogs.AnswerSave(QStringLiteral("/daten/NEU.DB"));
  dialogs.AnswerInput(QStringLiteral("Kunden2.DB"));
  dialogs.CancelInput();
  dialogs.AnswerMessage(mrNo);

  TOpenDialog open;
  open.SetTitle(QStringLiteral("Haupttabelle"));
  TSaveDialog save;
  EXPECT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName(), QStringLiteral("/daten/KUNDEN.DB"));
  EXPECT_TRUE(save.Execute());
  EXPECT_EQ(save.FileName(), QStringLiteral("/daten/NEU.DB"));
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(InputBox(QStringLiteral("Neuer Tabellenname"), QStringLiteral("Neuer Name"),
                     QStringLiteral("Kunden.DB")),
            QStringLiteral("Kunden2.DB"));
  // A cancelled input box hands back the proposed text, so a caller cannot tell it from an
  // unchanged confirmation.
  EXPECT_EQ(InputBox(QStringLiteral("Neuer Tabellenname"), QStringLiteral("Neuer Name"),
                     QStringLiteral("Kunden.DB")),
            QStringLiteral("Kunden.DB"));
  EXPECT_EQ(MessageDlg(QStringLiteral("Löschen?"), mtConfirmation, mbYes | mbNo), mrNo);
  // A box with nothing but OK takes no queued answer; mrNo was already used up by MessageDlg.
  ShowMessage(QStringLiteral("Tabelle gepackt"));
  // The six answers queued at the top have all been consumed.
  EXPECT_EQ(dialogs.Pending(), 0u);

  // Open and save requests share one list, in the order they ran: open, save, open.
  ASSERT_EQ(dialogs.FileDialogs().size(), 3u);
  EXPECT_EQ(dialogs.FileDialogs()[0].kind, FileDialogKind::Open);
  EXPECT_EQ(dialogs.FileDialogs()[0].title, QStringLiteral("Haupttabelle"));
  EXPECT_EQ(dialogs.FileDialogs()[1].kind, FileDialogKind::Save);
  // The second run of the open dialog offers the file chosen by the first.
  EXPECT_EQ(dialogs.FileDialogs()[2].fileName, QStringLiteral("/daten/KUNDEN.DB"));
  ASSERT_EQ(dialogs.InputBoxes().size(), 2u);
  EXPECT_EQ(dialogs.InputBoxes()[0].caption, QStringLiteral("Neuer Tabellenname"));
  EXPECT_EQ(dialogs.InputBoxes()[0].prompt, QStringLiteral("Neuer Name"));
  EXPECT_EQ(dialogs.InputBoxes()[0].defaultText, QStringLiteral("Kunden.DB"));
  ASSERT_EQ(dialogs.Messages().size(), 2u);
  EXPECT_EQ(dialogs.Messages()[0].kind, MessageKind::Confirmation);
  EXPECT_EQ(dialogs.Messages()[0].title, QStringLiteral("Bestätigen"));
  EXPECT_EQ(dialogs.Messages()[1].kind, MessageKind::Plain);
  EXPECT_EQ(dialogs.Messages()[1].title, Application->Title());
  EXPECT_EQ(dialogs.Messages()[1].text, QStringLiteral("Tabelle gepackt"));
}

TEST(ScriptedDialogs, UnscriptedDialogFailsLoudlyInsteadOfWaiting) {
  // Collects the reports of unscripted dialogs, so that they can be counted against the calls that
  // threw.
  test::CapturedDialogFailures failures;
  ScriptedDialogs dialogs;
  TOpenDialog open;
  open.SetFileName(QStringLiteral("/daten/ALT.DB"));
  EXPECT_THROW(open.Execute(), UnscriptedDialog);
  // The throw leaves the component's file name as it was before Execute().
  EXPECT_EQ(open.FileName(), QStringLiteral("/daten/ALT.DB"));
  EXPECT_THROW(InputBox(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")), UnscriptedDialog);
  EXPECT_THROW(MessageDlg(QStringLiteral("Weiter?"), mtConfirmation, mbYes | mbNo), UnscriptedDialog);
  // A box with nothing to choose needs no answer.
  EXPECT_EQ(MessageDlg(QStringLiteral("Defekt"), mtError, mbOK), mrOk);
  // The open dialog, the input box and the question count; the error box with its single button
  // does not.
  EXPECT_EQ(failures.reports.size(), 3u);
  EXPECT_EQ(dialogs.Unscripted().size(), 3u);
}

TEST(ScriptedDialogs, InstalledForItsLifetimeOnly) {
  // Kept as an address, because the very same seam has to be back once both scopes have ended.
  // Each instance puts back the one it replaced, so nested ones must end in reverse order.
  DialogSeam* const before = &Dialogs();
  {
    ScriptedDialogs outer;
    EXPECT_EQ(&Dialogs(), &outer);
    {
      ScriptedDialogs inner;
      EXPECT_EQ(&Dialogs(), &inner);
    }
    EXPECT_EQ(&Dialogs(), &outer);
  }
  EXPECT_EQ(&Dialogs(), before);
}

TEST(InputBox, AnswerIsLimitedTo255Characters) {
  ScriptedDialogs dialogs;
  // The scripted answer is cut like typed text: of 300 characters 255 come back, the same limit
  // that the request carries for the real edit field.
  dialogs.AnswerInput(QString(300, u'x'));
  EXPECT_EQ(InputBox(QStringLiteral("a"), QStringLiteral("b"), QString()).size(), 255);
  ASSERT_EQ(dialogs.InputBoxes().size(), 1u);
  EXPECT_EQ(dialogs.InputBoxes()[0].maxLength, 255);
}

TEST(InputQuery, TellsWhetherConfirmed) {
  ScriptedDialogs dialogs;
  dialogs.CancelInput();
  dialogs.AnswerInput(QString());
  QString value = QStringLiteral("Kunden.DB");
  // On cancel the variable keeps its old value.
  EXPECT_FALSE(InputQuery(QStringLiteral("a"), QStringLiteral("b"), value));
  EXPECT_EQ(value, QStringLiteral("Kunden.DB"));
  // An empty answer is still a confirmation: the result is true and the old name is replaced by
  // the empty string.
  EXPECT_TRUE(InputQuery(QStringLiteral("a"), QStringLiteral("b"), value));
  EXPECT_EQ(value, QString());
}

TEST(MessageDlg, TitleFollowsTheType) {
  ScriptedDialogs dialogs;
  const struct {
    TMsgDlgType type;
    MessageKind kind;
    QString title;
  } cases[] = {
      {mtWarning, MessageKind::Warning, QStringLiteral("Warnung")},
      {mtError, MessageKind::Error, QStringLiteral("Fehler")},
      {mtInformation, MessageKind::Information, QStringLiteral("Information")},
      {mtConfirmation, MessageKind::Confirmation, QStringLiteral("Bestätigen")},
      {mtCustom, MessageKind::Plain, Application->Title()},
  };
  // With OK as the single button no box needs an answer, so the whole table runs without queuing
  // one.
  for (const auto& c : cases) MessageDlg(QStringLiteral("Text"), c.type, mbOK);
  // The loop below indexes both lists together, so a different length has to end the test first.
  ASSERT_EQ(dialogs.Messages().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(dialogs.Messages()[i].kind, cases[i].kind) << i;
    EXPECT_EQ(dialogs.Messages()[i].title, cases[i].title) << i;
  }
}

TEST(FileFilter, PairsOfDescriptionAndMask) {
  EXPECT_EQ(ParseFilter(QStringLiteral("*.DB|*.DB")), (std::vector<FileFilter>{{"*.DB", "*.DB"}}));
  EXPECT_EQ(ParseFilter(QStringLiteral("Tabellen|*.DB;*.dbf|Alle|*")),
            (std::vector<FileFilter>{{"Tabellen", "*.DB;*.dbf"}, {"Alle", "*"}}));
  // A description without a "|" has no mask to pair with and gives no filter, like the empty
  // string.
  EXPECT_EQ(ParseFilter(QStringLiteral("ohne Maske")), std::vector<FileFilter>{});
  EXPECT_EQ(ParseFilter(QString()), std::vector<FileFilter>{});
}

TEST(FileFilter, MaskIgnoresCase) {
  // The mask spells out both cases of each letter, "*.DB" becoming "*.[dD][bB]". The expression
  // made from it is anchored at both ends, which is why "kunden.dbf" fails on its last letter;
  // "DB" fails for want of the dot.
  const QRegularExpression mask(
      QRegularExpression::wildcardToRegularExpression(CaseInsensitiveMask(QStringLiteral("*.DB"))));
  for (const char* name : {"KUNDEN.DB", "kunden.db", "Kunden.Db"})
    EXPECT_TRUE(mask.match(QString::fromLatin1(name)).hasMatch()) << name;
  for (const char* name : {"kunden.dbf", "kunden.px", "DB"})
    EXPECT_FALSE(mask.match(QString::fromLatin1(name)).hasMatch()) << name;
}

// --- the real dialogs -------------------------------------------------------

// Runs `action` on the modal dialog as soon as the event loop of its exec runs.
void WhenModal(std::function<void(QWidget&)> action) {
  // A zero timer fires only once an event loop runs, here the one inside the blocking call that
  // follows. The action is moved into the lambda because WhenModal has returned by then.
  QTimer::singleShot(0, [action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    // Reports a failure instead of dereferencing null when the expected dialog did not come up.
    if (!modal) {
      ADD_FAILURE() << "no modal dialog";
      return;
    }
    action(*modal);
  });
}

TEST(QtDialogs, InputBoxOffersTheProposedTextSelected) {
  const auto box = BuildInputBox({QStringLiteral("Neuer Tabellenname"), QStringLiteral("Neuer Name"),
                                  QStringLiteral("Kunden.DB"), 255});
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Neuer Tabellenname"));
  EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("prompt"))->text(), QStringLiteral("Neuer Name"));
  const auto* edit = box->findChild<QLineEdit*>(QStringLiteral("edit"));
  EXPECT_EQ(edit->text(), QStringLiteral("Kunden.DB"));
  // With the whole proposal selected, the first key typed replaces it.
  EXPECT_EQ(edit->selectedText(), QStringLiteral("Kunden.DB"));
  EXPECT_EQ(edit->maxLength(), 255);
  const auto* ok = box->findChild<QPushButton*>(QStringLiteral("ok"));
  EXPECT_EQ(ok->text(), QStringLiteral("OK"));
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(box->findChild<QPushButton*>(QStringLiteral("cancel"))->text(), QStringLiteral("Abbrechen"));
}

TEST(QtDialogs, InputBoxRunsModally) {
  QtDialogs real;
  const InputBoxRequest request{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Kunden.DB"), 255};
  WhenModal([](QWidget& box) {
    box.findChild<QLineEdit*>(QStringLiteral("edit"))->setText(QStringLiteral("Neu"));
    box.findChild<QPushButton*>(QStringLiteral("ok"))->click();
  });
  EXPECT_EQ(real.RunInputBox(request), std::optional<QString>(QStringLiteral("Neu")));
  // Each WhenModal serves one dialog, so the second run needs its own.
  WhenModal([](QWidget& box) { box.findChild<QPushButton*>(QStringLiteral("cancel"))->click(); });
  // Cancel gives no value at all, which keeps it apart from a confirmed empty text.
  EXPECT_EQ(real.RunInputBox(request), std::nullopt);
}

TEST(QtDialogs, PlainBoxHasNoIconAndOneOkButton) {
  const auto box = BuildMessageBox({MessageKind::Plain, QStringLiteral("kwt"), QStringLiteral("a < b"), mbOK});
  EXPECT_EQ(box->windowTitle(), QStringLiteral("kwt"));
  EXPECT_EQ(box->text(), QStringLiteral("a < b"));
  // Plain text keeps "<" in a message from being read as markup.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  // Ends the test before buttons()[0] is read from an empty list.
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("OK"));
  EXPECT_EQ(BuildMessageBox({MessageKind::Error, QStringLiteral("Fehler"), QStringLiteral("x"), mbOK})->icon(),
            QMessageBox::Critical);
}

TEST(QtDialogs, MessageBoxButtonsInPlatformOrderWithTheirResults) {
  QtDialogs real;
  const MessageBoxRequest request{MessageKind::Confirmation, QStringLiteral("Bestätigen"),
                                  QStringLiteral("Weiter?"), mbYes | mbNo | mbCancel};
  const auto box = BuildMessageBox(request);
  QStringList captions;
  // The ampersands in these captions mark the keyboard shortcuts and are part of the text, so the
  // search for "&Nein" below needs them too.
  for (QAbstractButton* button : box->buttons()) captions << button->text();
  EXPECT_EQ(captions, (QStringList{"&Ja", "&Nein", "Abbrechen"}));

  WhenModal([](QWidget& modal) {
    for (QPushButton* button : modal.findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("&Nein")) button->click();
  });
  EXPECT_EQ(real.RunMessageBox(request), mrNo);
  // Closing the window without pressing a button counts as Cancel in this box.
  WhenModal([](QWidget& modal) { modal.close(); });
  EXPECT_EQ(real.RunMessageBox(request), mrCancel);
}

// Types `path` into the file name box of the widget-based file dialog.
void TypeFileName(QFileDialog& dialog, const QString& path) {
  // The object name that Qt's own widget-based dialog gives its edit field; a native dialog has no
  // such child.
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  // Leaves only this helper when it fails; the calling test is marked as failed but runs on.
  ASSERT_NE(edit, nullptr);
  edit->setText(path);
}

TEST(QtDialogs, OpenDialogTakesAMissingFileInAMissingFolder) {
  FileDialogRequest request;
  request.filters = {{QStringLiteral("*.DB"), QStringLiteral("*.DB")}};
  // Neither option demands an existing path or file, which is what lets the missing file through
  // below. Compare the save dialog's ofPathMustExist.
  request.options = ofHideReadOnly | ofEnableSizing;
  const auto dialog = BuildFileDialog(request);
  // The request sets no title, so this is the default caption for opening.
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Öffnen"));
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("*.DB (*.[dD][bB])")});
  EXPECT_TRUE(dialog->isSizeGripEnabled());

  test::TempDir dir;
  const QString missing = QString::fromStdString((dir / "fehlt" / "KUNDEN.DB").string());
  TypeFileName(*dialog, missing);
  // The call is virtual, so going through the base class still runs the file dialog's own checks
  // on the typed name.
  static_cast<QDialog*>(dialog.get())->accept();  // accept() is public in QDialog
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->selectedFiles().value(0), missing);
}

TEST(QtDialogs, SaveDialogRefusesAMissingFolderAndAsksBeforeOverwriting) {
  FileDialogRequest request;
  request.kind = FileDialogKind::Save;
  request.title = QStringLiteral("neuer Tabellenname");
  request.options = ofOverwritePrompt | ofHideReadOnly | ofPathMustExist | ofEnableSizing;
  const auto dialog = BuildFileDialog(request);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("neuer Tabellenname"));
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  // Qt asks before overwriting unless this option is set, so it has to stay off for
  // ofOverwritePrompt.
  EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));

  test::TempDir dir;
  TypeFileName(*dialog, QString::fromStdString((dir / "fehlt" / "NEU.DB").string()));
  bool warned = false;
  // The warning opens its own modal loop inside accept(), so the action that closes it must be
  // scheduled first. Otherwise accept() would wait for a user.
  WhenModal([&](QWidget& warning) {
    warned = true;
    warning.close();
  });
  static_cast<QDialog*>(dialog.get())->accept();  // accept() is public in QDialog
  EXPECT_TRUE(warned);
  // After the warning the dialog has not ended, and the same instance takes a second name below.
  EXPECT_NE(dialog->result(), QDialog::Accepted);

  // The folder exists and the file does not, so neither the path warning nor the overwrite
  // question gets in the way.
  const QString fine = QString::fromStdString((dir / "NEU.DB").string());
  TypeFileName(*dialog, fine);
  static_cast<QDialog*>(dialog.get())->accept();  // accept() is public in QDialog
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->selectedFiles().value(0), fine);
}

TEST(QtDialogs, FileDialogOffersTheLastFileInItsFolder) {
  test::TempDir dir;
  const QString last = QString::fromStdString((dir / "KUNDEN.DB").string());
  FileDialogRequest request;
  // The file is never created in the new folder: a name that no longer exists is still offered.
  request.fileName = last;
  const auto dialog = BuildFileDialog(request);
  // Both sides pass through QDir, so that a different spelling of the same path does not fail the
  // comparison.
  EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(QString::fromStdString(dir.path().string())).absolutePath());
  EXPECT_EQ(dialog->selectedFiles().value(0), last);
}

}  // namespace
}  // namespace kwt::ui
