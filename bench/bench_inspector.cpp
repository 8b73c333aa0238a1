// The inspector window on a small and on a large table: the cost of showing
// the window with the grid's first screen, and of jumping to the last record,
// must not grow with the table.
//
//   BM_ShowInspector/<records>   a click on "&Tabelle Testen" (the open dialog
//                                answered by the test seam): FormShow opens the
//                                table, lists its fields and indexes and counts
//                                its records; the window is painted once with
//                                the grid's first screen and closed again
//   BM_FormShowEngineOnly/<records>  what FormShow asks of the engine alone
//                                (open, field names, index names, record count)
//                                and the closing: the share of the engine
//   BM_JumpToLastAndPaint/<records>  Ctrl+End in the shown grid (the table moves
//                                to its last record) and the grid's screen
//                                painted; the way back to the first record is
//                                not timed
//
// The tables (Nr:+, Name:A30, Wert:N, Notiz:M10; every tenth memo too long for
// its field's leader, so that it lies in the .MB) are built once in
// /tmp/kwt-bench-inspector-<records>/. Runs on the offscreen platform unless
// QT_QPA_PLATFORM or DISPLAY says else.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QKeyEvent>

#include "app/form1.h"
#include "bench/bench_tables.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/table_create.h"
#include "grid/dbbgrid.h"
#include "inspector/form2.h"
#include "ui/application.h"
#include "ui/scripted_dialogs.h"
#include "ui/status_bar.h"

namespace {

namespace fs = std::filesystem;
using namespace kwt;

std::string TablePath(long records) {
  const fs::path dir = bench::Folder("kwt-bench-inspector-" + std::to_string(records));
  const fs::path db = dir / "Kunden.DB";
  bench::EnsureFolder(dir, "kwt-bench-inspector-1", [&] {
    bench::CreateTable(db,
                       {{"Nr", PxType::AutoInc, 0},
                        {"Name", PxType::Alpha, 30},
                        {"Wert", PxType::Number, 0},
                        {"Notiz", PxType::Memo, 10}},
                       0, 4096);
    bench::AppendRecords(db, records, [](TTable& t, long i) {
      t.Fields(1).SetValue(Value::Text("Kunde " + std::to_string(i)));
      t.Fields(2).SetValue(Value::Float(double(i) * 1.5));
      t.Fields(3).SetValue(Value::Text(i % 10 ? "kurz\r\nzweite Zeile"
                                              : "eine etwas längere Notiz\r\nmit einer zweiten Zeile"));
    });
  });
  return db.string();
}

// The two windows of the program, as the start-up makes them.
struct Windows {
  Windows() { Form2 = &form2; }
  ~Windows() { Form2 = nullptr; }
  ui::ScriptedDialogs dialogs;
  TForm1 form1;
  TForm2 form2;
};

void SendKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(widget, &release);
}

void BM_ShowInspector(benchmark::State& state) {
  const std::string path = TablePath(state.range(0));
  Windows w;
  int rowsPainted = 0;
  for (auto _ : state) {
    w.dialogs.AnswerOpen(QString::fromStdString(path));
    w.dialogs.OnModal([&](ui::TForm& form) {
      QCoreApplication::processEvents();
      form.repaint();
      rowsPainted = w.form2.DBBGrid1->rowAt(w.form2.DBBGrid1->viewport()->height() - 1) + 1;
    });
    w.form1.BitBtn2->click();
  }
  if (w.form2.StatusBar1->PanelText(0) != QString::number(state.range(0)) + QStringLiteral(" Datensätze"))
    state.SkipWithError("the inspector did not show the table");
  state.counters["rows on screen"] = rowsPainted;
}
BENCHMARK(BM_ShowInspector)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FormShowEngineOnly(benchmark::State& state) {
  const std::string path = TablePath(state.range(0));
  TTable table("Table1");
  table.SetTableName(path);
  for (auto _ : state) {
    table.Open();
    benchmark::DoNotOptimize(table.GetFieldNames());
    benchmark::DoNotOptimize(table.GetIndexNames());
    benchmark::DoNotOptimize(table.RecordCount());
    table.Close();
  }
}
BENCHMARK(BM_FormShowEngineOnly)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JumpToLastAndPaint(benchmark::State& state) {
  const std::string path = TablePath(state.range(0));
  Windows w;
  w.dialogs.AnswerOpen(QString::fromStdString(path));
  w.dialogs.OnModal([&](ui::TForm&) {
    TDBBGrid* grid = w.form2.DBBGrid1;
    grid->setFocus();
    QCoreApplication::processEvents();
    for (auto _ : state) {
      SendKey(grid, Qt::Key_End, Qt::ControlModifier);
      grid->viewport()->repaint();
      state.PauseTiming();
      if (w.form2.Table1.RecNo() != state.range(0)) state.SkipWithError("not at the last record");
      SendKey(grid, Qt::Key_Home, Qt::ControlModifier);
      grid->viewport()->repaint();
      state.ResumeTiming();
    }
  });
  w.form1.BitBtn2->click();
}
BENCHMARK(BM_JumpToLastAndPaint)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  kwt::ui::TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
