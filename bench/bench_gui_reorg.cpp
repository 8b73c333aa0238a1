// "Vollreorg" through the real command with the main window shown, against
// the same reorganisation with no window at all (the engine-only copy):
//
//   BM_ReorgEngineOnly   FullReorg(Table1, Table2, path) with a progress sink
//                        that shows nothing
//   BM_ReorgThroughWindow  a click on "Vollreorg" of the shown TForm1, the open
//                        dialog answered by the test seam; Label1, ProgressBar1
//                        and the message pump at every record
//
// The table (Nr:+, Name:A30, Wert:N, Datum:D, Betrag:$, Notiz:M10) is built
// once in /tmp/kwt-bench-gui-<records>/ (KWT_BENCH_RECORDS, default 1000000);
// a reorganisation leaves it as it was, so each iteration reorganises it again.
// Runs on the offscreen platform unless QT_QPA_PLATFORM or DISPLAY says else.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QFile>

#include "app/form1.h"
#include "bench/bench_tables.h"
#include "commands/reorg.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/table_create.h"
#include "ui/application.h"
#include "ui/scripted_dialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace kwt;

using bench::Records;

std::string TablePath() {
  const fs::path dir = bench::Folder("kwt-bench-gui-" + std::to_string(Records()));
  const fs::path db = dir / "Kunden.DB";
  bench::EnsureFolder(dir, "kwt-bench-gui-1", [&] {
    bench::CreateTable(db,
                       {{"Nr", PxType::AutoInc, 0},
                        {"Name", PxType::Alpha, 30},
                        {"Wert", PxType::Number, 0},
                        {"Datum", PxType::Date, 0},
                        {"Betrag", PxType::Currency, 0},
                        {"Notiz", PxType::Memo, 10}},
                       0, 4096);
    bench::AppendRecords(db, Records(), [](TTable& t, long i) {
      t.Fields(1).SetValue(Value::Text("Kunde " + std::to_string(i)));
      t.Fields(2).SetValue(Value::Float(double(i) * 1.5));
      t.Fields(3).SetValue(Value::Date(730000 + i % 3000));
      t.Fields(4).SetValue(Value::Float(double(i % 1000) / 4));
      t.Fields(5).SetValue(Value::Text(i % 10 ? "kurz" : "eine etwas längere Notiz"));
    });
  });
  return db.string();
}

void BM_ReorgEngineOnly(benchmark::State& state) {
  const std::string path = TablePath();
  TTable t1("Table1"), t2("Table2");
  NullProgress none;
  for (auto _ : state) FullReorg(t1, t2, path, none);
  state.counters["records/s"] = benchmark::Counter(double(Records()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReorgEngineOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReorgThroughWindow(benchmark::State& state) {
  const std::string path = TablePath();
  TForm1 form;
  form.Show();
  ui::ScriptedDialogs dialogs;
  for (auto _ : state) {
    dialogs.AnswerOpen(QFile::decodeName(QByteArray::fromStdString(path)));
    form.Button1->click();
    if (!dialogs.Messages().empty()) {
      state.SkipWithError(dialogs.Messages().front().text.toStdString().c_str());
      break;
    }
  }
  state.counters["records/s"] = benchmark::Counter(double(Records()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReorgThroughWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::TApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
