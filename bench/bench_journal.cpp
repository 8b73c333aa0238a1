// What a posted edit costs now that every batch lands whole: one record of a
// keyed table changed through the dataset layer, posted and flushed (the
// rollback journal written and synced, the record's block and the header
// written, the primary index and the maintained secondary indexes written
// anew, every changed file synced, the journal removed), as the grid does
// for every edit a user posts.
//
//   BM_PostedEdit/<records>/<secondary>  one edit, posted and flushed;
//                                        <secondary> 0: the key only,
//                                        1: also a maintained secondary index
//   BM_PostedEditNoFlush/...             the same edits without the flush,
//                                        for the share that landing takes
//
// The tables are made once in /tmp/kwt-bench-journal-<records>/ (KWT_BENCH_DIR
// overrides the parent folder).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKWT_GUI=OFF
//   cmake --build build-bench -j2 --target kwt_bench_journal
//   build-bench/bin/kwt_bench_journal
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_tables.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/table.h"

namespace {

namespace fs = std::filesystem;
using namespace kwt;

fs::path TableFor(int64_t records, bool secondary) {
  const fs::path dir = bench::Folder("kwt-bench-journal-" + std::to_string(records));
  const fs::path p = dir / (secondary ? "MitIndex.DB" : "Schluessel.DB");
  if (fs::exists(p)) return p;
  fs::create_directories(dir);
  {
    TTable t("T");
    t.SetTableName(p.string());
    t.FieldDefs().Add("Nr", ftInteger);
    t.FieldDefs().Add("Name", ftString, 30);
    t.FieldDefs().Add("Ort", ftString, 20);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    if (secondary) t.IndexDefs().Add("OrtIdx", "Ort", 0);
    t.CreateTable();
  }
  bench::AppendRecords(p, long(records), [](TTable& r, long i) {
    r.Fields(0).SetAsInteger(i);
    r.Fields(1).SetAsString("Name " + std::to_string(i));
    r.Fields(2).SetAsString("Ort " + std::to_string(i % 977));
  });
  return p;
}

void Edit(benchmark::State& state, bool flush) {
  const fs::path p = TableFor(state.range(0), state.range(1) != 0);
  TTable t("T");
  t.SetTableName(p.string());
  t.Open();
  const int rows = t.RowCount();
  int64_t n = 0;
  for (auto _ : state) {
    t.MoveToRow(int((n * 7919) % rows));
    t.Edit();
    t.Fields(2).SetAsString("Ort " + std::to_string(n % 977));
    t.Post();
    if (flush) t.Handle()->Flush();
    ++n;
  }
  t.Close();
  state.SetItemsProcessed(n);
}

void BM_PostedEdit(benchmark::State& state) { Edit(state, true); }
void BM_PostedEditNoFlush(benchmark::State& state) { Edit(state, false); }

BENCHMARK(BM_PostedEdit)->ArgsProduct({{1000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostedEditNoFlush)->ArgsProduct({{1000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
