// The inspector's handlers: "&Tabelle Testen" in the main window, FormShow,
// FormClose and the filter command, on copies of real tables, with scripted
// dialogs; and what one showing leaves for the next.
#include <deque>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/form1.h"
#include "grid/dbbgrid.h"
#include "inspector/form2.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/fixtures.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/memo.h"
#include "ui/panel.h"
#include "ui/scripted_dialogs.h"
#include "ui/splitter.h"
#include "ui/status_bar.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;

const QStringList kTypSammlungFields = {
    "Alpha", "Numerisch", "Währung", "Integer kurz", "Integer lang", "BCD",    "Datum",
    "Zeit",  "Datum/Zeit", "Memo",   "Logisch",      "Zähler",       "Binär", "Bytes"};
const QStringList kMushroomFields = {"ID", "ScientificName", "CommonName", "Order", "Genus", "Notes", "Picture"};

const QString kClosedTable = QStringLiteral("Table1: Operation bei geschlossener Datenmenge nicht ausführbar.");

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The main window and the inspector as the start-up makes them.
class Inspector : public ::testing::Test {
 protected:
  Inspector() { Form2 = &form2; }
  ~Inspector() override { Form2 = nullptr; }

  // "&Tabelle Testen" on `path`; `step` runs while the inspector is shown,
  // which is closed afterwards unless the step closed it.
  void Inspect(const fs::path& path, std::function<void()> step = [] {}) {
    dialogs.AnswerOpen(Q(path));
    bool shown = false;
    dialogs.OnModal([&, step](ui::TForm& form) {
      shown = true;
      EXPECT_EQ(&form, &form2);
      EXPECT_TRUE(form2.isVisible());
      step();
    });
    form1.BitBtn2->click();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(form2.isVisible());
    EXPECT_FALSE(form2.Table1.Active()) << "the table stays open while the window is hidden";
  }

  // The clock for the filter command: each reading takes the next value and
  // notes the screen cursor at that moment.
  void ScriptClock(std::deque<double> readings) {
    clock_ = std::move(readings);
    form2.Clock = [this] {
      cursorAtReading.push_back(ui::Screen->Cursor());
      if (clock_.empty()) {
        ADD_FAILURE() << "clock read more often than expected";
        return 0.0;
      }
      const double t = clock_.front();
      clock_.pop_front();
      return t;
    };
  }

  // Error boxes shown since the last call.
  std::vector<QString> TakeErrors() {
    std::vector<QString> errors;
    for (const ui::MessageBoxRequest& m : dialogs.Messages()) errors.push_back(m.text);
    dialogs.ClearRecords();
    return errors;
  }

  QString Panel(int i) const { return form2.StatusBar1->PanelText(i); }
  void StatusBar1Clear() { form2.StatusBar1->SetPanelText(1, QString()); }

  test::TempDir dir;
  ui::ScriptedDialogs dialogs;
  TForm1 form1;
  TForm2 form2;
  std::vector<ui::TCursor> cursorAtReading;

 private:
  std::deque<double> clock_;
};

// A table opened in the inspector: field names, index names (the primary
// index has none), record count, the grid's columns; the index name cleared
// before the showing; the table closed with the window.
TEST_F(Inspector, ShowsTheChosenTable) {
  const fs::path path = test::CopyTable("pxlib/TypSammlung.DB", dir.path());
  form2.Table1.SetIndexName("Numerisch");
  Inspect(path, [&] {
    EXPECT_TRUE(form2.Table1.Active());
    EXPECT_EQ(form2.Table1.TableName(), path.string());
    EXPECT_EQ(form2.Table1.IndexName(), "");
    EXPECT_EQ(form2.Memo2->Lines(), kTypSammlungFields);
    EXPECT_EQ(form2.Memo3->Lines(), (QStringList{"Numerisch", "Zähler"}));
    EXPECT_EQ(Panel(0), QStringLiteral("5 Datensätze"));
    EXPECT_EQ(Panel(1), QString());
    EXPECT_EQ(form2.DBBGrid1->ColumnCount(), 14);
    EXPECT_EQ(form2.Caption(), QStringLiteral("Form2"));
  });
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_EQ(form2.DBBGrid1->ColumnCount(), 0);
  // The main window's own tables are not involved.
  EXPECT_TRUE(form1.Table1.TableName().empty());
}

TEST_F(Inspector, CancelledDialogShowsNothing) {
  form2.Table1.SetTableName("/somewhere/else.DB");
  dialogs.CancelOpen();  // no modal showing is scripted: one would fail the test
  form1.BitBtn2->click();
  EXPECT_EQ(form2.Table1.TableName(), "/somewhere/else.DB");
  EXPECT_FALSE(form2.isVisible());
  EXPECT_TRUE(dialogs.FileDialogs().at(0).title.isEmpty());
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(Inspector, EmptyTableShowsNoRecords) {
  Inspect(test::CopyTable("rparadox/empty.db", dir.path()),
          [&] { EXPECT_EQ(Panel(0), QStringLiteral("0 Datensätze")); });
}

// A file that is no table: the message is shown, the window all the same,
// with empty lists and no count: nothing of an earlier table stays beside
// the empty grid.
TEST_F(Inspector, FailedOpeningShowsTheWindowAnyway) {
  const fs::path bad = dir / "KAPUTT.DB";
  std::ofstream(bad) << "Dies ist keine Tabelle, nur ein Text mit der Endung DB.\n";
  Inspect(bad, [&] {
    EXPECT_FALSE(form2.Table1.Active());
    EXPECT_TRUE(form2.Memo2->Lines().isEmpty());
    EXPECT_TRUE(form2.Memo3->Lines().isEmpty());
    EXPECT_EQ(Panel(0), QString());
    EXPECT_EQ(form2.DBBGrid1->ColumnCount(), 0);
  });
  std::vector<QString> errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);

  Inspect(test::CopyTable("pxlib/TypSammlung.DB", dir.path()), [&] {
    EXPECT_EQ(form2.Memo2->Lines(), kTypSammlungFields);
    EXPECT_EQ(form2.Memo3->Lines(), (QStringList{"Numerisch", "Zähler"}));
    EXPECT_EQ(Panel(0), QStringLiteral("5 Datensätze"));
  });
  Inspect(bad, [&] {
    EXPECT_TRUE(form2.Memo2->Lines().isEmpty());
    EXPECT_TRUE(form2.Memo3->Lines().isEmpty());
    EXPECT_EQ(Panel(0), QString());
    EXPECT_EQ(form2.DBBGrid1->ColumnCount(), 0);
    EXPECT_EQ(form2.DBBGrid1->model()->rowCount(), 0);
  });
  EXPECT_EQ(TakeErrors().size(), 1u);
}

// "SetFilter": the condition, the count with the filter on, and the seconds
// between the two clock readings, which are taken under the hourglass.
TEST_F(Inspector, FilterCommandShowsCountAndSeconds) {
  Inspect(test::CopyTable("rparadox/mushrooms.db", dir.path()), [&] {
    form2.Memo1->SetText(QStringLiteral("Order = 'Agaricales'"));
    const double start = 46372.5;
    ScriptClock({start, start + 1.5 / 86400});
    form2.BitBtn1->click();
    EXPECT_TRUE(form2.Table1.Filtered());
    EXPECT_EQ(form2.Table1.Filter(), "Order = 'Agaricales'");
    EXPECT_EQ(form2.Table1.RecordCount(), 4);
    EXPECT_EQ(Panel(0), QStringLiteral("4 Datensätze"));
    EXPECT_EQ(Panel(1), QStringLiteral("               1.500 sec"));
    EXPECT_EQ(cursorAtReading, (std::vector<ui::TCursor>{ui::crHourGlass, ui::crHourGlass}));
    EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);
    EXPECT_EQ(form2.Table1.RecNo(), 1);

    // A new expression while the filter is on; line breaks are blanks.
    form2.Memo1->SetText(QStringLiteral("ID > 2\nand Genus = 'Amanita'"));
    ScriptClock({start, start + 0.047 / 86400});
    form2.BitBtn1->click();
    EXPECT_EQ(Panel(0), QStringLiteral("1 Datensätze"));
    EXPECT_EQ(Panel(1), QStringLiteral("               0.047 sec"));

    // An empty box: the filter stays on, every record passes.
    form2.Memo1->SetText(QString());
    ScriptClock({start, start});
    form2.BitBtn1->click();
    EXPECT_TRUE(form2.Table1.Filtered());
    EXPECT_EQ(Panel(0), QStringLiteral("5 Datensätze"));
    EXPECT_EQ(Panel(1), QStringLiteral("               0.000 sec"));
  });
  EXPECT_TRUE(TakeErrors().empty());
}

// A rejected expression: the engine's message, and nothing else of the
// command runs: no clock, no hourglass, the condition and the status bar
// stay.
TEST_F(Inspector, RejectedFilterChangesNothing) {
  Inspect(test::CopyTable("rparadox/mushrooms.db", dir.path()), [&] {
    form2.Memo1->SetText(QStringLiteral("ID > 2"));
    ScriptClock({1.0, 1.0 + 2.0 / 86400});
    form2.BitBtn1->click();
    ASSERT_EQ(Panel(0), QStringLiteral("3 Datensätze"));
    for (const char* rejected : {"ID >", "Gattung = 'Amanita'", "(ID > 2", "ID > 'zwei'"}) {
      SCOPED_TRACE(rejected);
      form2.Memo1->SetText(QString::fromUtf8(rejected));
      cursorAtReading.clear();
      ScriptClock({});
      form2.BitBtn1->click();
      const std::vector<QString> errors = TakeErrors();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_FALSE(errors[0].isEmpty());
      EXPECT_TRUE(cursorAtReading.empty());
      EXPECT_EQ(form2.Table1.Filter(), "ID > 2");
      EXPECT_EQ(form2.Table1.RecordCount(), 3);
      EXPECT_EQ(Panel(0), QStringLiteral("3 Datensätze"));
      EXPECT_EQ(Panel(1), QStringLiteral("               2.000 sec"));
    }
  });
}

// Closing and showing again, on another table: Memo1, the filter text and
// switch, both status panels, the size and place and the splitter stay; the
// count is the one with the filter on.
TEST_F(Inspector, StateCarriedToTheNextShowing) {
  const fs::path first = test::CopyTable("rparadox/mushrooms.db", dir.path());
  test::TempDir other;
  const fs::path second = test::CopyTable("rparadox/mushrooms.db", other.path());
  Inspect(first, [&] {
    form2.Memo1->SetText(QStringLiteral("Genus = 'Amanita'"));
    ScriptClock({2.0, 2.0 + 0.25 / 86400});
    form2.BitBtn1->click();
    form2.move(100, 120);
    form2.resize(900, 650);
    form2.Splitter1->MoveBy(40);
    form2.Memo2->SetLines({"getippt"});
  });
  Inspect(second, [&] {
    EXPECT_TRUE(form2.Table1.Filtered());
    EXPECT_EQ(form2.Table1.RecordCount(), 2);
    EXPECT_EQ(form2.Memo1->Text(), QStringLiteral("Genus = 'Amanita'"));
    EXPECT_EQ(Panel(0), QStringLiteral("2 Datensätze"));
    EXPECT_EQ(Panel(1), QStringLiteral("               0.250 sec"));
    EXPECT_EQ(form2.Memo2->Lines(), kMushroomFields);
    EXPECT_EQ(form2.pos(), QPoint(100, 120));
    EXPECT_EQ(form2.size(), QSize(900, 650));
    EXPECT_EQ(form2.Panel1->height(), 211);
    EXPECT_EQ(form2.Caption(), QStringLiteral("Form2"));
  });
  EXPECT_TRUE(TakeErrors().empty());
}

// A carried filter that names a field the new table lacks: the opening
// fails; a corrected expression is stored while the table is closed (the
// count then fails on the closed table, the cursor returns) and applies at
// the next showing.
TEST_F(Inspector, CarriedFilterThatDoesNotFitTheNewTable) {
  Inspect(test::CopyTable("pxlib/TypSammlung.DB", dir.path()), [&] {
    form2.Memo1->SetText(QStringLiteral("Numerisch > 0"));
    ScriptClock({3.0, 3.0});
    form2.BitBtn1->click();
    EXPECT_EQ(Panel(0), QStringLiteral("3 Datensätze"));
  });
  const fs::path mushrooms = test::CopyTable("rparadox/mushrooms.db", dir.path());
  Inspect(mushrooms, [&] {
    EXPECT_FALSE(form2.Table1.Active());
    std::vector<QString> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("Numerisch"))) << errors[0].toStdString();
    EXPECT_TRUE(form2.Memo2->Lines().isEmpty());
    EXPECT_EQ(Panel(0), QString());

    form2.Memo1->SetText(QStringLiteral("ID > 2"));
    ScriptClock({4.0, 4.0 + 1.0 / 86400});
    form2.BitBtn1->click();
    errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], kClosedTable);
    EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);
    EXPECT_EQ(form2.Table1.Filter(), "ID > 2");
    EXPECT_TRUE(form2.Table1.Filtered());
    EXPECT_EQ(Panel(0), QString());
    EXPECT_EQ(Panel(1), QStringLiteral("               0.000 sec"));
  });
  Inspect(mushrooms, [&] {
    EXPECT_TRUE(form2.Table1.Active());
    EXPECT_EQ(Panel(0), QStringLiteral("3 Datensätze"));
  });
  EXPECT_TRUE(TakeErrors().empty());
}

// Closing the window stores the record being edited; a record the engine
// refuses keeps the window open with the edit in place, so that nothing
// typed is lost.
TEST_F(Inspector, ClosingStoresTheEditInProgress) {
  const fs::path path = test::CopyTable("pxlib/TypSammlung.DB", dir.path());
  Inspect(path, [&] {
    form2.Table1.First();
    form2.Table1.Edit();
    form2.Table1.FieldByName("Memo").SetAsString("Beim Schließen gespeichert");
    EXPECT_TRUE(form2.Close());
  });
  Inspect(path, [&] {
    // A new record whose key the table holds already.
    form2.Table1.Insert();
    form2.Table1.FieldByName("Alpha").SetAsString("Erste Zeile");
    form2.Table1.FieldByName("Numerisch").SetAsString("23");
    EXPECT_FALSE(form2.Close());
    EXPECT_TRUE(form2.isVisible());
    EXPECT_EQ(form2.Table1.State(), TDataSetState::dsInsert);
    EXPECT_EQ(form2.Table1.FieldByName("Alpha").AsString(), "Erste Zeile");
    EXPECT_EQ(TakeErrors().size(), 1u);
    form2.Table1.Cancel();
    EXPECT_TRUE(form2.Close());
  });
  TTable check("Check");
  check.SetTableName(path.string());
  check.Open();
  EXPECT_EQ(check.RecordCount(), 5);
  check.First();
  EXPECT_EQ(check.FieldByName("Memo").AsString(), "Beim Schließen gespeichert");
  check.Close();
  EXPECT_TRUE(TakeErrors().empty());
}

// A keyed table that came without its .PX: the first write through the
// grid makes the primary index, and the status bar says so, once.
TEST_F(Inspector, PrimaryIndexMadeByTheFirstWriteIsReported) {
  const fs::path path = test::CopyTable("rparadox/biolife.db", dir.path());
  ASSERT_FALSE(fs::exists(dir / "biolife.px"));
  const QString notice = QStringLiteral("Der Primärindex biolife.px fehlte; er wurde beim Speichern neu angelegt.");
  auto typeThenUp = [&](const QString& text) {
    TDBBGrid& grid = *form2.DBBGrid1;
    const QModelIndex cell = grid.model()->index(0, 2);
    grid.setCurrentIndex(cell);
    grid.edit(cell);
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : grid.findChildren<QLineEdit*>())
      if (e->isVisible()) editor = e;
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    editor->setModified(true);
    // Up on the first row posts.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(editor, &up);
  };
  Inspect(path, [&] {
    form2.show();
    EXPECT_EQ(Panel(1), QString());
    typeThenUp(QStringLiteral("Engelhai"));
    EXPECT_EQ(form2.Table1.State(), TDataSetState::dsBrowse);
    EXPECT_TRUE(fs::exists(dir / "biolife.px"));
    EXPECT_EQ(Panel(1), notice);
    StatusBar1Clear();
    typeThenUp(QStringLiteral("Engelhai 2"));
    EXPECT_EQ(Panel(1), QString());
  });
  // Opened again, with its .PX: nothing to tell.
  Inspect(path, [&] {
    typeThenUp(QStringLiteral("Engelhai 3"));
    EXPECT_EQ(Panel(1), QString());
  });
  EXPECT_TRUE(TakeErrors().empty());
  TTable check("Check");
  check.SetTableName(path.string());
  check.Open();
  EXPECT_EQ(check.Fields(2).AsString(), "Engelhai 3");
}

// A dBase table in the inspector: its fields and records, records marked
// deleted hidden until "Gelöschte zeigen" shows them, each row with its
// physical record number; the box is off for a Paradox table.
TEST_F(Inspector, DbaseTableWithItsDeletedRecordsOnRequest) {
  const fs::path p = dir.path() / "KUNDEN.DBF";
  {
    TTable t("Table1");
    t.SetTableName(p.string());
    t.FieldDefs().Add("NAME", ftString, 20);
    t.FieldDefs().Add("NOTIZ", ftMemo, 10);
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 5; ++i) {
      t.Append();
      t.FieldByName("NAME").SetAsString("Kunde " + std::to_string(i));
      t.FieldByName("NOTIZ").SetAsString("Notiz " + std::to_string(i));
      t.Post();
    }
    t.First();
    t.Next();
    t.Delete();  // physical 2
    t.Close();
  }
  Inspect(p, [&] {
    EXPECT_EQ(form2.Memo2->Lines(), (QStringList{"NAME", "NOTIZ"}));
    EXPECT_EQ(form2.Memo3->Lines(), QStringList());
    EXPECT_EQ(Panel(0), QStringLiteral("4 Datensätze"));
    EXPECT_TRUE(form2.CheckBox1->isEnabled());
    std::vector<int> numbers;
    for (form2.Table1.First(); !form2.Table1.Eof(); form2.Table1.Next()) numbers.push_back(form2.Table1.RecNo());
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 4, 5}));
    form2.CheckBox1->click();
    EXPECT_EQ(Panel(0), QStringLiteral("5 Datensätze"));
    form2.Table1.First();
    form2.Table1.Next();
    EXPECT_EQ(form2.Table1.RecNo(), 2);
    EXPECT_TRUE(form2.Table1.RecordDeleted());
    EXPECT_EQ(form2.Table1.FieldByName("NOTIZ").AsString(), "Notiz 2");
    form2.CheckBox1->click();
    EXPECT_EQ(Panel(0), QStringLiteral("4 Datensätze"));
  });
  EXPECT_TRUE(TakeErrors().empty());
  Inspect(test::CopyTable("pxlib/TypSammlung.DB", dir.path()), [&] { EXPECT_FALSE(form2.CheckBox1->isEnabled()); });
}

TEST(InspectorTexts, SecondsAndRecordCount) {
  const double day = 46372.75;
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0.047, "               0.047"}, {1.5, "               1.500"}, {0.0, "               0.000"},
      {-0.5, "              -0.500"},  // the wall clock was put back
      {3600.0004, "            3600.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SecondsText(day, day + c.seconds / 86400), QString::fromLatin1(c.text));
  }
  // Longer than the field: not cut.
  EXPECT_EQ(SecondsText(0, 1e13), QStringLiteral("864000000000000000.000"));
  EXPECT_EQ(RecordCountText(480), QStringLiteral("480 Datensätze"));
}

}  // namespace
}  // namespace kwt
