// Speed of TDBBGrid's painting:
//
//   BM_PaintScreen/<kind>  one screen of rows (800 x 600 pixels, 30 rows)
//                          painted into an image: kind 0 names and numbers
//                          only, 1 with a memo column, 2 with a rich-text
//                          memo column (every cell converted through
//                          RTF.TMP), 3 with a picture column (a 64 x 48
//                          bitmap), 4 with all three
//   BM_FirstScreen/<n>     opening a table of n records with memos, binding
//                          the grid and painting its first screen; then
//                          closing (n = 1000 and 1000000)
//   BM_LastScreen/<n>      the same, then jumping to the last record and
//                          painting that screen
//   BM_ScreensOfOpenTable/<n>
//                          the grid's part alone: the table stays open, the
//                          grid is bound anew and paints the first and the
//                          last screen
//   BM_PaintOpenScreen/<n>/<w>
//                          painting alone: the table open and bound, one
//                          screen in the middle of the table painted again
//                          and again; the columns as wide as the grid makes
//                          them (w = 0) or all w pixels wide (the column
//                          widths are in the counters)
//
// The cost of a screen must not grow with the table: compare /1000 with
// /1000000. The tables are written once by the engine into
// /tmp/kwt-bench-grid-<n>/ (KWT_BENCH_DIR overrides the parent folder) and
// reused by later runs.
//
//   cmake -S . -B build-h2-bench -DCMAKE_BUILD_TYPE=Release -DKWT_GUI=ON
//   cmake --build build-h2-bench -j2 --target kwt_bench_grid
//   build-h2-bench/bin/kwt_bench_grid
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include "bench/bench_tables.h"
#include "engine/dataset/ttable.h"
#include "grid/data_source.h"
#include "grid/dbbgrid.h"

namespace {

namespace fs = std::filesystem;
using namespace kwt;

fs::path BenchDir(const std::string& what) {
  fs::path d = bench::Folder("kwt-bench-grid-" + what);
  fs::create_directories(d);
  return d;
}

std::string Bitmap(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor(30, 120, 200));
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "BMP");
  std::string s(8, '\0');
  s[0] = 1;
  s[3] = 1;
  const uint32_t n = uint32_t(bytes.size());
  for (int i = 0; i < 4; ++i) s[size_t(4 + i)] = char(n >> (8 * i) & 0xFF);
  return s + bytes.toStdString();
}

const char kRtf[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\r\n"
    "{\\*\\generator Riched20 10.0.19041;}\\viewkind4\\uc1\\pard\\f0\\fs20 Sehr geehrte Damen und Herren, "
    "\\b Gr\\'fc\\'dfe\\b0  aus K\\'f6ln\\par zweite Zeile\\par\r\n}";

// Nr, Name, Notiz (memo), Rtf (memo holding rich text), Bild (graphic),
// Betrag. `records` rows; keyed on Nr, with rich text and pictures in every
// row when `full`, else unkeyed with plain memos only (the large tables).
fs::path MakeTable(const fs::path& dir, int records, bool full) {
  const fs::path p = dir / "Grid.DB";
  if (fs::exists(p)) return p;
  const fs::path tmp = dir / "build";
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  {
    TTable t;
    t.SetTableName((tmp / "Grid.DB").string());
    t.FieldDefs().Add("Nr", ftInteger, 0, true);
    t.FieldDefs().Add("Name", ftString, 30);
    t.FieldDefs().Add("Notiz", ftMemo, 10);
    t.FieldDefs().Add("Rtf", ftMemo, 10);
    t.FieldDefs().Add("Bild", ftGraphic, 10);
    t.FieldDefs().Add("Betrag", ftFloat);
    // Keyed only when small: a keyed table filled in key order leaves its
    // blocks half full, and a million records would not fit.
    if (full) t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.CreateTable();
  }
  const std::string bmp = Bitmap(64, 48);
  bench::AppendRecords(tmp / "Grid.DB", records, [&](TTable& t, long n) {
    const int i = int(n) + 1;
    t.Fields(0).SetAsInteger(i);
    t.Fields(1).SetAsString("Kunde " + std::to_string(i));
    t.Fields(2).SetAsString("Erste Zeile der Notiz " + std::to_string(i) + "\r\nzweite Zeile\r\ndritte");
    if (full) {
      t.Fields(3).SetAsString(kRtf);
      t.Fields(4).SetBlob(bmp);
    }
    t.Fields(5).SetAsFloat(i * 1.25);
  });
  for (const auto& e : fs::directory_iterator(tmp)) fs::rename(e.path(), dir / e.path().filename());
  fs::remove_all(tmp);
  return p;
}

struct Screen {
  explicit Screen(const fs::path& table) {
    Table1.SetTableName(table.string());
    grid.resize(800, 600);
    grid.SetDataSource(&DataSource1);
    DataSource1.SetDataSet(&Table1);
  }
  void Open() {
    Table1.Open();
    DataSource1.DataSetChanged();
  }
  void Close() {
    Table1.Close();
    DataSource1.DataSetChanged();
  }
  void Paint() {
    QPainter p(&image);
    grid.render(&p);
  }
  TTable Table1;
  TDataSource DataSource1;
  TDBBGrid grid;
  QImage image{800, 600, QImage::Format_RGB32};
};

void BM_PaintScreen(benchmark::State& state) {
  const int kind = int(state.range(0));
  Screen s(MakeTable(BenchDir("screen"), 60, true));
  s.Open();
  const bool memo = kind == 1 || kind == 4, rtf = kind == 2 || kind == 4, picture = kind == 3 || kind == 4;
  s.grid.setColumnHidden(2, !memo);
  s.grid.setColumnHidden(3, !rtf);
  s.grid.setColumnHidden(4, !picture);
  for (int c = 0; c < s.grid.ColumnCount(); ++c) s.grid.setColumnWidth(c, 120);
  for (auto _ : state) s.Paint();
  state.counters["screens/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  s.Close();
}
BENCHMARK(BM_PaintScreen)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_FirstScreen(benchmark::State& state) {
  const int n = int(state.range(0));
  Screen s(MakeTable(BenchDir(std::to_string(n)), n, false));
  for (auto _ : state) {
    s.Open();
    s.Paint();
    s.Close();
  }
}
BENCHMARK(BM_FirstScreen)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_LastScreen(benchmark::State& state) {
  const int n = int(state.range(0));
  Screen s(MakeTable(BenchDir(std::to_string(n)), n, false));
  for (auto _ : state) {
    s.Open();
    s.Paint();
    s.grid.setCurrentIndex(s.grid.model()->index(s.grid.model()->rowCount() - 1, 1));
    s.grid.scrollToBottom();
    s.Paint();
    s.Close();
  }
}
BENCHMARK(BM_LastScreen)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The grid's part alone: the table stays open; binding anew and painting
// the first screen, then the last.
void BM_ScreensOfOpenTable(benchmark::State& state) {
  const int n = int(state.range(0));
  Screen s(MakeTable(BenchDir(std::to_string(n)), n, false));
  s.Table1.Open();
  for (auto _ : state) {
    s.DataSource1.DataSetChanged();
    s.Paint();
    s.grid.setCurrentIndex(s.grid.model()->index(s.grid.model()->rowCount() - 1, 1));
    s.grid.scrollToBottom();
    s.Paint();
  }
  s.Close();
}
BENCHMARK(BM_ScreensOfOpenTable)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_PaintOpenScreen(benchmark::State& state) {
  const int n = int(state.range(0));
  Screen s(MakeTable(BenchDir(std::to_string(n)), n, false));
  s.Open();
  const int middle = n / 2;
  s.grid.setFocus();
  // Down to the middle: Ctrl+End, then page by page would take long; the
  // scroll bar of a large table moves the window there at once.
  if (s.grid.verticalScrollBar()->maximum() > 0)
    s.grid.verticalScrollBar()->setValue(middle);
  else
    s.grid.setCurrentIndex(s.grid.model()->index(std::min(middle, s.grid.model()->rowCount() - 1), 1));
  if (state.range(1) > 0)
    for (int c = 0; c < s.grid.ColumnCount(); ++c) s.grid.setColumnWidth(c, int(state.range(1)));
  int total = 0;
  for (int c = 0; c < s.grid.ColumnCount(); ++c) {
    // In two steps: GCC 12 at -O2 takes "w" + a temporary for an overlapping copy (-Wrestrict).
    std::string name = "w";
    name += std::to_string(c);
    state.counters[name] = s.grid.columnWidth(c);
    total += s.grid.columnWidth(c);
  }
  state.counters["width"] = total;
  for (auto _ : state) s.Paint();
  s.Close();
}
BENCHMARK(BM_PaintOpenScreen)
    ->Args({1000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 100})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
