// Speed of switching a filter on, against the engine's sequential read of
// the same table, and of reaching a screen of rows by position:
//
//   BM_SequentialRead        dataset layer, First/Next over every record,
//                            every field decoded with GetValue (memo text
//                            included)
//   BM_FilterOn/<n>          opening the table and switching on filter n
//                            (one pass over every record), then the record
//                            count and the first screen of rows
//   BM_RowAccessFirstScreen  a screen of 30 rows by position from row 0:
//   BM_RowAccessLastScreen   ... and from the end: MoveToRow to the last row
//                            and every field of the last 30 rows through
//                            ViewRow (display texts, memo lines); /1 with a
//                            filter on
//
// Filters: 0 "Betrag > 500.5" (a number), 1 "Name >= 'Kunde Müller Nr. 5'
// and Aktiv = true or Notiz is null" (Alpha in the sort order, logical,
// a memo's blank test), 2 "Datum >= '01.01.2010' and Datum < '01.01.2011'".
//
// The table (Nr:I key, Name:A30, Wert:N, Datum:D, Betrag:$, Aktiv:L,
// Notiz:M10; every tenth memo in the .MB) is written once by the engine into
// /tmp/kwt-bench-filter-<records>/ (KWT_BENCH_DIR overrides the parent
// folder) and reused by later runs. KWT_BENCH_RECORDS sets the number of
// records (default 1000000). The aim: BM_FilterOn at most 2 times
// BM_SequentialRead; the row access independent of the table's size.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKWT_GUI=OFF
//   cmake --build build-bench -j2 --target kwt_bench_filter
//   build-bench/bin/kwt_bench_filter
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_tables.h"
#include "engine/dataset/row_access.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"

namespace {

namespace fs = std::filesystem;
using namespace kwt;

// Bump when the content of the generated table changes.
constexpr const char* kFormatMark = "kwt-bench-filter-1";
constexpr int kScreenRows = 30;

const char* const kFilters[] = {
    "Betrag > 500.5",
    "Name >= 'Kunde Müller Nr. 5' and Aktiv = true or Notiz is null",
    "Datum >= '01.01.2010' and Datum < '01.01.2011'",
};

using bench::Records;

fs::path BenchDir() { return bench::Folder("kwt-bench-filter-" + std::to_string(Records())); }

fs::path TableDb() { return BenchDir() / "KUNDEN.DB"; }

void EnsureTable() {
  static bool done = false;
  if (done) return;
  bench::EnsureFolder(BenchDir(), kFormatMark, [] {
    bench::WriteCustomers(TableDb(), Records(), {.keyed = true, .scattered = true, .aktiv = true, .memoBreak = "\r\n"});
  });
  done = true;
}

// Every field of the current or viewed row as a grid paints it.
size_t PaintRow(TTable& t) {
  size_t n = 0;
  for (int i = 0; i < t.FieldCount(); ++i) {
    TField& f = t.Fields(i);
    if (f.DataType() == ftMemo) {
      const std::vector<std::string> lines = MemoLines(f);
      n += lines.empty() ? 0 : lines.front().size();
    } else {
      n += f.DisplayText().size();
    }
  }
  return n + size_t(t.RecNo());
}

size_t PaintScreen(TTable& t, int firstRow) {
  size_t n = 0;
  const int end = std::min(t.RowCount(), firstRow + kScreenRows);
  for (int r = firstRow; r < end; ++r) {
    const auto view = t.ViewRow(r);
    n += PaintRow(t);
  }
  return n;
}

void BM_SequentialRead(benchmark::State& state) {
  EnsureTable();
  for (auto _ : state) {
    TTable t("Table1");
    t.SetTableName(TableDb().string());
    t.Open();
    long n = 0;
    const int nf = t.FieldCount();
    for (t.First(); !t.Eof(); t.Next()) {
      for (int i = 0; i < nf; ++i) {
        Value v = t.Fields(i).GetValue();
        benchmark::DoNotOptimize(v);
      }
      ++n;
    }
    t.Close();
    if (n != Records()) state.SkipWithError("wrong number of records read");
  }
  state.counters["records/s"] =
      benchmark::Counter(double(Records()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FilterOn(benchmark::State& state) {
  EnsureTable();
  const char* filter = kFilters[state.range(0)];
  int count = 0;
  for (auto _ : state) {
    TTable t("Table1");
    t.SetTableName(TableDb().string());
    t.Open();
    t.SetFilter(filter);
    t.SetFiltered(true);
    count = t.RecordCount();
    benchmark::DoNotOptimize(PaintScreen(t, 0));
    t.Close();
  }
  state.counters["matches"] = count;
  state.counters["records/s"] =
      benchmark::Counter(double(Records()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void OpenFor(TTable& t, bool filtered) {
  t.SetTableName(TableDb().string());
  if (filtered) {
    t.SetFilter(kFilters[1]);
    t.SetFiltered(true);
  }
  t.Open();
}

void BM_RowAccessFirstScreen(benchmark::State& state) {
  EnsureTable();
  TTable t("Table1");
  OpenFor(t, state.range(0) != 0);
  for (auto _ : state) {
    t.MoveToRow(0);
    benchmark::DoNotOptimize(PaintScreen(t, 0));
  }
}

void BM_RowAccessLastScreen(benchmark::State& state) {
  EnsureTable();
  TTable t("Table1");
  OpenFor(t, state.range(0) != 0);
  for (auto _ : state) {
    const int rows = t.RowCount();
    t.MoveToRow(rows - 1);
    benchmark::DoNotOptimize(PaintScreen(t, std::max(0, rows - kScreenRows)));
    // Back to the start, so that every jump is a jump (out of the timing).
    state.PauseTiming();
    t.MoveToRow(0);
    benchmark::DoNotOptimize(PaintRow(t));
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterOn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowAccessFirstScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RowAccessLastScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kwt_bench_filter: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
