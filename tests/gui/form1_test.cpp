// The main window: its controls, its dialogs, closing, the command guard, and
// the start-up of the program.
#include <stdexcept>

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTimer>

#include "app/form1.h"
#include "app/form2.h"
#include "app/startup.h"
#include "tests/gui/gui_test_util.h"
#include "ui/application.h"
#include "ui/scripted_dialogs.h"

namespace kwt {
namespace {

using ui::TBitBtn;
using ui::TButton;

// Selects which class a control must have and which of its properties are compared in the test
// below.
enum class Kind { Image, Button, BitBtn, Label, ProgressBar };

// One expected control. The name is the Qt object name by which it is looked up, not just a label
// for messages.
struct ControlRow {
  const char* name;
  Kind kind;
  // Left, top, width and height in the coordinates of the form's client area, not of the window
  // with its frame.
  QRect bounds;
  // Null for controls that show no text; the test then uses an empty string instead.
  const char* caption;
  // Only read for rows of the kind BitBtn. The others carry bkCustom merely to fill the field.
  ui::TBitBtnKind glyph;
};

// Has to list every direct child of the client area, because the test compares the number of rows
// with the number of children. A new control on the form needs a row here.
const ControlRow kControls[] = {
    {"Image1", Kind::Image, {0, 0, 141, 101}, nullptr, ui::bkCustom},
    {"BitBtn7", Kind::BitBtn, {145, 60, 176, 25}, "Fehler in der Datenbank beseitigen", ui::bkCustom},
    {"Button1", Kind::Button, {145, 90, 176, 25}, "Vollreorg", ui::bkCustom},
    {"BitBtn5", Kind::BitBtn, {145, 120, 176, 25}, "Indexe neu Aufbauen", ui::bkCustom},
    {"BitBtn6", Kind::BitBtn, {145, 150, 176, 25}, "Tabelle bereinigen", ui::bkCustom},
    {"Button2", Kind::Button, {145, 180, 176, 21}, "Tabelle umbenennen", ui::bkCustom},
    {"Button3", Kind::Button, {145, 205, 176, 21}, "Tabelle leeren", ui::bkCustom},
    {"BitBtn1", Kind::BitBtn, {145, 230, 176, 25}, "Tabelle löschen", ui::bkAbort},
    {"BitBtn3", Kind::BitBtn, {145, 260, 176, 25}, "Tabelle &Struktur kopieren", ui::bkCustom},
    {"BitBtn4", Kind::BitBtn, {145, 290, 176, 25}, "Tabellen zusammenführen", ui::bkCustom},
    {"Label1", Kind::Label, {110, 320, 256, 13}, "...", ui::bkCustom},
    {"ProgressBar1", Kind::ProgressBar, {110, 335, 256, 16}, nullptr, ui::bkCustom},
    {"BitBtn2", Kind::BitBtn, {145, 360, 176, 25}, "&Tabelle Testen", ui::bkHelp},
};

TEST(Form1, EveryControlAtItsPlaceWithItsCaption) {
  TForm1 form;
  // Direct children only, so widgets nested inside a control would not be counted. Together with
  // the lookup by name this finds missing controls as well as surplus ones.
  const QList<QWidget*> children = form.Client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  EXPECT_EQ(children.size(), qsizetype(std::size(kControls)));
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    auto* control = form.Client()->findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), row.bounds);
    // The captions contain umlauts in UTF-8, so they are decoded as such, while the plain ASCII
    // names above can do with Latin-1.
    const QString caption = QString::fromUtf8(row.caption ? row.caption : "");
    switch (row.kind) {
      case Kind::Image:
        ASSERT_NE(dynamic_cast<ui::TImage*>(control), nullptr);
        EXPECT_TRUE(dynamic_cast<ui::TImage*>(control)->Stretch());
        EXPECT_FALSE(dynamic_cast<ui::TImage*>(control)->Empty());
        break;
      case Kind::BitBtn:
        ASSERT_NE(dynamic_cast<TBitBtn*>(control), nullptr);
        EXPECT_EQ(dynamic_cast<TBitBtn*>(control)->Kind(), row.glyph);
        // A glyph is expected exactly when the kind is not bkCustom: bkAbort and bkHelp bring an
        // icon, and the other buttons must have none.
        EXPECT_EQ(dynamic_cast<TBitBtn*>(control)->icon().isNull(), row.glyph == ui::bkCustom);
        // A TBitBtn has to pass the checks of a plain button too, so its caption and enabled state
        // are compared in the next case.
        [[fallthrough]];
      case Kind::Button:
        ASSERT_NE(dynamic_cast<TButton*>(control), nullptr);
        EXPECT_EQ(dynamic_cast<TButton*>(control)->Caption(), caption);
        EXPECT_TRUE(control->isEnabled());
        break;
      case Kind::Label:
        ASSERT_NE(dynamic_cast<ui::TLabel*>(control), nullptr);
        EXPECT_EQ(dynamic_cast<ui::TLabel*>(control)->Caption(), caption);
        EXPECT_EQ(dynamic_cast<ui::TLabel*>(control)->Alignment(), ui::taCenter);
        break;
      case Kind::ProgressBar:
        ASSERT_NE(dynamic_cast<ui::TProgressBar*>(control), nullptr);
        EXPECT_EQ(dynamic_cast<ui::TProgressBar*>(control)->Min(), 0);
        EXPECT_EQ(dynamic_cast<ui::TProgressBar*>(control)->Max(), 100);
        EXPECT_EQ(dynamic_cast<ui::TProgressBar*>(control)->Position(), 0);
        break;
    }
  }
  // The members name the same controls.
  EXPECT_EQ(form.Label1, form.Client()->findChild<QWidget*>(QStringLiteral("Label1")));
  EXPECT_EQ(form.ProgressBar1, form.Client()->findChild<QWidget*>(QStringLiteral("ProgressBar1")));
  EXPECT_EQ(form.Button1, form.Client()->findChild<QWidget*>(QStringLiteral("Button1")));
  EXPECT_EQ(form.BitBtn7, form.Client()->findChild<QWidget*>(QStringLiteral("BitBtn7")));
}

TEST(Form1, AcceleratorsOfTheMarkedLetters) {
  TForm1 form;
  // The letter comes from the ampersand in the caption: "Tabelle &Struktur kopieren" gives Alt+S
  // and "&Tabelle Testen" gives Alt+T. "Vollreorg" has none and so gets no shortcut.
  EXPECT_EQ(form.BitBtn3->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));
  EXPECT_EQ(form.BitBtn2->shortcut(), QKeySequence(Qt::ALT | Qt::Key_T));
  EXPECT_TRUE(form.Button1->shortcut().isEmpty());
}

TEST(Form1, TabOrder) {
  TForm1 form;
  QStringList order;
  QWidget* widget = form.Button1;
  // Qt links the widgets of a window in a ring, so the walk ends when it is back at Button1. The
  // limit of 50 names stops it if the ring should never lead back there.
  do {
    // The ring also holds widgets that Tab does not stop at. These are skipped, and the rest are
    // noted in the order in which Tab reaches them.
    if ((widget->focusPolicy() & Qt::TabFocus) && form.isAncestorOf(widget)) order << widget->objectName();
    widget = widget->nextInFocusChain();
  } while (widget != form.Button1 && order.size() < 50);
  EXPECT_EQ(order, (QStringList{"Button1", "Button2", "BitBtn1", "Button3", "BitBtn2", "BitBtn3",
                                "BitBtn4", "BitBtn5", "BitBtn6", "BitBtn7"}));
  EXPECT_EQ(form.ProgressBar1->focusPolicy(), Qt::NoFocus);
}

TEST(Form1, WindowCaptionBoundsAndFont) {
  TForm1 form;
  EXPECT_EQ(form.Caption(), QStringLiteral("KWT-Rovizuduveded für Paradox und D-Base"));
  EXPECT_EQ(form.Left(), 373);
  EXPECT_EQ(form.Top(), 181);
  EXPECT_EQ(form.Width(), 429);
  EXPECT_EQ(form.Height(), 438);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMaximizeButtonHint);

  // QFontInfo describes the font that is really used, whereas QFont would only repeat what was
  // asked for. A missing font that was replaced by another size would show up here.
  const QFontInfo font(form.Label1->font());
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_TRUE(QFontDatabase::families().contains(font.family())) << font.family().toStdString();
}

TEST(Form1, EveryCaptionFitsItsButton) {
  TForm1 form;
  // The form is shown first, so that the buttons have the style and font they are drawn with when
  // they are measured.
  form.Show();
  for (auto* button : form.Client()->findChildren<TButton*>()) {
    QStyleOptionButton option;
    option.initFrom(button);
    // The width the style leaves for the contents, which is less than the button's 176 pixels
    // because of frame and margins.
    const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    // The icon needs its own width and 4 pixels of distance to the text; a button without an icon
    // needs nothing.
    const int glyph = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    // With TextShowMnemonic the ampersand is taken as the mark of a shortcut and not measured as a
    // character of its own.
    const int text = QFontMetrics(button->font()).size(Qt::TextShowMnemonic, button->text()).width();
    EXPECT_LE(text + glyph, room) << button->objectName().toStdString();
    // A caption could also be made to fit by shrinking its font, so a lower limit of 8 pixels is
    // checked as well.
    EXPECT_GE(QFontInfo(button->font()).pixelSize(), 8) << button->objectName().toStdString();
  }
}

TEST(Form1, ScrollBarsWhenSmallerThanItsControls) {
  TForm1 form;
  form.Show();
  QScrollArea* area = form.ScrollArea();
  ASSERT_TRUE(test::ProcessUntil([&] { return form.isVisible(); }));
  ui::Application->ProcessMessages();
  // At its normal size the form has room for all its controls, so neither bar may appear.
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(area->verticalScrollBar()->isVisible());

  // Smaller in both directions than the area of the controls, so both bars are needed.
  form.resize(200, 150);
  ui::Application->ProcessMessages();
  EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());
  // The far corner of the lowest control can be scrolled into view.
  EXPECT_GE(area->verticalScrollBar()->maximum() + area->viewport()->height(), 385);
  // The maximum plus the size of the viewport is the farthest point that can be seen. The bounds
  // follow from the table above: 360 + 25 = 385 for the lower edge of BitBtn2, and 110 + 256 = 366
  // for the right edge of Label1 and ProgressBar1.
  EXPECT_GE(area->horizontalScrollBar()->maximum() + area->viewport()->width(), 366);
  // The controls keep their places.
  EXPECT_EQ(form.BitBtn2->geometry(), QRect(145, 360, 176, 25));
}

TEST(Form1, DialogSettings) {
  TForm1 form;
  // Request gives the settings without showing a dialog, so no scripted answers are needed in this
  // test.
  const ui::FileDialogRequest open = form.OpenDialog1->Request();
  EXPECT_EQ(open.kind, ui::FileDialogKind::Open);
  EXPECT_EQ(open.title, QString());
  EXPECT_EQ(open.fileName, QString());
  EXPECT_EQ(open.initialDir, QString());
  EXPECT_EQ(open.filters, (std::vector<ui::FileFilter>{{"Paradox (*.db)", "*.DB"}, {"dBase (*.dbf)", "*.DBF"}}));
  EXPECT_EQ(open.options, ui::ofHideReadOnly | ui::ofEnableSizing);

  const ui::FileDialogRequest save = form.SaveDialog1->Request();
  EXPECT_EQ(save.kind, ui::FileDialogKind::Save);
  EXPECT_EQ(save.title, QStringLiteral("neuer Tabellenname"));
  EXPECT_EQ(save.filters, (std::vector<ui::FileFilter>{{"Paradox (*.db)", "*.DB"}, {"dBase (*.dbf)", "*.DBF"}}));
  // Compared as a whole, so an additional flag fails too. Unlike the open dialog, this one asks
  // before overwriting and insists on an existing folder.
  EXPECT_EQ(save.options, ui::ofOverwritePrompt | ui::ofHideReadOnly | ui::ofPathMustExist | ui::ofEnableSizing);
}

TEST(Form1, TitleOfTheOpenDialogStaysForTheNextCommand) {
  ui::ScriptedDialogs dialogs;
  TForm1 form;
  dialogs.AnswerOpen(QStringLiteral("/daten/HAUPT.DB"));
  dialogs.CancelOpen();
  form.OpenDialog1->SetTitle(QStringLiteral("2. Tabelle"));
  EXPECT_TRUE(form.OpenDialog1->Execute());
  EXPECT_FALSE(form.OpenDialog1->Execute());
  ASSERT_EQ(dialogs.FileDialogs().size(), 2u);
  EXPECT_EQ(dialogs.FileDialogs()[1].title, QStringLiteral("2. Tabelle"));
  // The file chosen in the first dialog is proposed again in the second.
  EXPECT_EQ(dialogs.FileDialogs()[1].fileName, QStringLiteral("/daten/HAUPT.DB"));
  // Cancelling leaves the earlier choice in place, so a command has to go by the result of Execute
  // and not by whether FileName is empty.
  EXPECT_EQ(form.OpenDialog1->FileName(), QStringLiteral("/daten/HAUPT.DB"));
}

TEST(Form1, ClosingBlanksTheCaption) {
  TForm1 form;
  form.Show();
  EXPECT_TRUE(form.Close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Caption(), QString());
}

// A main window whose commands are stand-ins: Button1 pumps messages until
// told to stop, as the record-copying commands do; Button3 fails.
class ScriptedForm1 : public TForm1 {
 public:
  // Runs after the pumping has stopped but before the command returns, so the test can look at the
  // form while the guard is still set. May be left empty.
  std::function<void()> duringButton1;
  int button1Runs = 0;
  int button2Runs = 0;
  // Counts over all runs and is never set back, so the limit of 100000 in the loop applies to the
  // form's whole life, not to a single click.
  int pumps = 0;

  void Button1Click() override {
    ++button1Runs;
    // Cleared at each start, so a Stop that came before the click has no effect. Stop has to be
    // called from within the pumping.
    stop_ = false;
    while (!stop_ && pumps < 100000) {
      Label1->SetCaption(QStringLiteral("%1 von 480").arg(++pumps));
      // Delivers waiting timers and clicks in the middle of the command. This is how the tests get
      // their own code to run while the command is still busy.
      ui::Application->ProcessMessages();
    }
    if (duringButton1) duringButton1();
  }
  void Button2Click() override { ++button2Runs; }
  // Fails without having pumped any messages, which leaves only the report and the release of the
  // guard to be observed.
  void Button3Click() override { throw std::runtime_error("Tabelle ist gesperrt"); }

  void Stop() { stop_ = true; }

 private:
  bool stop_ = false;
};

TEST(CommandGuard, ClickDuringACommandDoesNothing) {
  ScriptedForm1 form;
  form.Show();
  // No event loop is running yet, so the timer fires only when the command started below pumps
  // messages. The clicks inside it therefore fall in the middle of that command.
  QTimer::singleShot(0, &form, [&] {
    EXPECT_TRUE(form.CommandRunning());
    form.Button2->click();
    // The running command's own button is refused as well, otherwise button1Runs would be 2.
    form.Button1->click();
    // Without this the loop would go on until its limit of pumps.
    form.Stop();
  });
  form.Button1->click();
  EXPECT_EQ(form.button1Runs, 1);
  EXPECT_EQ(form.button2Runs, 0);
  EXPECT_FALSE(form.CommandRunning());
  EXPECT_GT(form.pumps, 0);

  // Once the command has returned, the next click runs.
  form.Button2->click();
  EXPECT_EQ(form.button2Runs, 1);
}

TEST(CommandGuard, ClosingDuringACommandBlanksTheCaptionAtOnceAndEndsTheProgramWhenItReturns) {
  ui::TApplication application;  // on the test program's Qt application
  auto* form = application.CreateForm<ScriptedForm1>();
  // These three start with the opposite of what is expected, so the test also fails if one of the
  // callbacks never runs.
  bool visibleAfterCloseRequest = false;
  QString captionAfterCloseRequest = QStringLiteral("(nicht gefragt)");
  bool terminatedDuringCommand = true;
  form->duringButton1 = [&] {
    // The command goes on to its end with the window still there.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->ClosePending());
    // Asked while the command is still running: a request to close may not end the program before
    // the command has returned.
    terminatedDuringCommand = application.Terminated();
  };
  // Two timers, one inside the other. The outer one fires once Run has started its loop and clicks
  // the button; the inner one, set before that click, fires while the command pumps messages and
  // asks the window to close.
  QTimer::singleShot(0, form, [&] {
    QTimer::singleShot(0, form, [&] {
      form->close();
      // Read right after close(): the window is still visible, because the closing is put off, but
      // its caption is already blank.
      visibleAfterCloseRequest = form->isVisible();
      captionAfterCloseRequest = form->Caption();
      form->Stop();
    });
    form->Button1->click();
  });
  QTimer safety;
  // If the program does not end by itself within 10 seconds, this stops the loop with 99, and the
  // comparison of Run's result with 0 fails instead of the test hanging.
  safety.callOnTimeout([] { QCoreApplication::exit(99); });
  safety.start(10000);
  EXPECT_EQ(application.Run(), 0);
  EXPECT_EQ(form->button1Runs, 1);
  EXPECT_TRUE(visibleAfterCloseRequest);
  EXPECT_EQ(captionAfterCloseRequest, QString());
  EXPECT_FALSE(terminatedDuringCommand);
  EXPECT_TRUE(application.Terminated());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->Caption(), QString());
  // The request has been carried out once the command returned, so it no longer counts as pending.
  EXPECT_FALSE(form->ClosePending());
}

TEST(CommandGuard, FailingCommandIsReportedAndReleasesTheGuard) {
  ui::ScriptedDialogs dialogs;
  ScriptedForm1 form;
  form.Button3->click();
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  EXPECT_EQ(dialogs.Messages()[0].kind, ui::MessageKind::Error);
  EXPECT_EQ(dialogs.Messages()[0].title, ui::Application->Title());
  // As with the table commands, the full stop is added by the box.
  EXPECT_EQ(dialogs.Messages()[0].text, QStringLiteral("Tabelle ist gesperrt."));
  EXPECT_FALSE(form.CommandRunning());
  // A guard that stayed set after the exception would swallow this click.
  form.Button2->click();
  EXPECT_EQ(form.button2Runs, 1);
}

TEST(StartUp, MainWindowThenHiddenInspectorAndTheLoopEndsWithTheMainWindow) {
  ui::TApplication application;  // on the test program's Qt application
  // Has to come before the globals Form1 and Form2 are used, since it is what creates the two
  // windows behind them.
  CreateForms(application);
  ASSERT_NE(Form1, nullptr);
  ASSERT_NE(Form2, nullptr);
  EXPECT_EQ(application.MainForm(), Form1);

  // Both start with the value that would fail, so the timer must really have run for the test to
  // pass.
  bool form1Shown = false;
  bool form2Shown = true;
  // Fires once Run is processing events, when the main window should be on the screen and the
  // second one still hidden. Closing the main window then has to be enough to end the loop.
  QTimer::singleShot(0, [&] {
    form1Shown = Form1->isVisible();
    form2Shown = Form2->isVisible();
    Form1->Close();
  });
  QTimer safety;
  safety.callOnTimeout([] { QCoreApplication::exit(99); });
  safety.start(10000);
  EXPECT_EQ(application.Run(), 0);
  EXPECT_TRUE(form1Shown);
  EXPECT_FALSE(form2Shown);
  EXPECT_EQ(Form1->Caption(), QString());
  EXPECT_TRUE(application.Terminated());
}

}  // namespace
}  // namespace kwt
