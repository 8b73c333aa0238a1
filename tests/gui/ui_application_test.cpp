// The application object: its title, the error box of the default exception
// handler, event handlers that fail, the screen cursor.
#include <stdexcept>

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

#include "ui/application.h"
#include "ui/scripted_dialogs.h"

namespace kwt::ui {
namespace {

// Checks the title derived from the program's file name, the error box shown for exceptions that
// leave an event handler, and the wait cursor. CallHandler runs a callable and returns false if it
// threw; an installed ScriptedDialogs records the resulting box, so nothing waits for a click. The
// cursor test works on the global Screen, needs the default cursor at its start and ends with it
// again.
TEST(ApplicationTitle, ProgramFileNameCutAtFirstDotFirstLetterKeptTheRestInLowerCase) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/bin/kwt", "kwt"},
      {"C:/PROGRAMME/KWT.EXE", "Kwt"},
      {"/opt/kWt.bin.old", "kwt"},
      {"/home/a.b/kwt", "kwt"},  // a dot in a folder name does not count
      {"ÜBERSICHT", "Übersicht"},
      {"übersicht.exe", "übersicht"},
      {"x", "x"},
      {"X.Y", "X"},
      {"/usr/bin/.versteckt", ""},
  };
  // The folder goes first, then everything from the first dot on: "kWt.bin.old" leaves "kWt", and
  // lowering all but the first letter gives "kwt". A name that starts with a dot leaves nothing.
  for (const auto& c : cases)
    EXPECT_EQ(TitleFromProgramFile(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}

TEST(ApplicationTitle, TakenFromTheRunningProgram) {
  // This test program is kwt_gui_tests.
  EXPECT_EQ(Application->Title(), QStringLiteral("kwt_gui_tests"));
  EXPECT_EQ(ApplicationTitle(), QStringLiteral("kwt_gui_tests"));
}

TEST(ErrorBox, FullStopAddedAfterCharactersThatSortAfterIt) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Tabelle ist gesperrt", "Tabelle ist gesperrt."},
      {"Fehler $2601", "Fehler $2601."},
      {"Schon mit Punkt.", "Schon mit Punkt."},
      {"Wirklich?", "Wirklich?."},    // '?' sorts after '.'
      {"Pfad C:/", "Pfad C:/."},      // so does '/'
      {"Größe ä", "Größe ä."},
      {"Achtung!", "Achtung!"},       // '!' sorts before '.'
      {"(intern)", "(intern)"},
      {"Feld -", "Feld -"},
      {"Zeile\n", "Zeile\n"},
      {"", ""},
  };
  // The last character is compared with '.' (0x2E): '/' is 0x2F and gets a full stop, '-' is 0x2D
  // and does not. An empty text stays empty.
  for (const auto& c : cases)
    EXPECT_EQ(WithFullStop(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

TEST(ErrorBox, FailingHandlerIsReportedAndTheProgramGoesOn) {
  ScriptedDialogs dialogs;
  bool after = false;
  EXPECT_FALSE(CallHandler([] { throw std::runtime_error("Datei KUNDEN.DB kann nicht geöffnet werden"); }));
  EXPECT_TRUE(CallHandler([&] { after = true; }));
  EXPECT_TRUE(after);

  ASSERT_EQ(dialogs.Messages().size(), 1u);
  const MessageBoxRequest& box = dialogs.Messages()[0];
  EXPECT_EQ(box.kind, MessageKind::Error);
  EXPECT_EQ(box.title, Application->Title());
  EXPECT_EQ(box.text, QStringLiteral("Datei KUNDEN.DB kann nicht geöffnet werden."));
  EXPECT_EQ(box.buttons, TMsgDlgButtons{mbOK});
}

TEST(ErrorBox, ExceptionOfAnotherKindStillGetsABox) {
  ScriptedDialogs dialogs;
  // An int carries no message, so only a non-empty text is required below.
  EXPECT_FALSE(CallHandler([] { throw 42; }));
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  EXPECT_EQ(dialogs.Messages()[0].kind, MessageKind::Error);
  EXPECT_FALSE(dialogs.Messages()[0].text.isEmpty());
}

TEST(ScreenCursor, OneValueNotAStack) {
  ASSERT_EQ(Screen->Cursor(), crDefault);
  Screen->SetCursor(crHourGlass);
  // Qt keeps override cursors on a stack. Pushing a second one here would leave the hourglass
  // behind after the single reset below.
  Screen->SetCursor(crHourGlass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  {
    ScopedCursor outer(crHourGlass);
    {
      // Its end brings back the cursor it found, the outer hourglass, and not the default.
      ScopedCursor inner(crHourGlass);
    }
    EXPECT_EQ(Screen->Cursor(), crHourGlass);
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
  }
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace kwt::ui
