// Speed of the verification of a table family (TUVerifyTable's work) on a
// healthy keyed table of typical fields (Nr:I, Name:A30, Wert:N, Datum:D,
// Betrag:$, Notiz:M10; every tenth memo in the .MB) with a secondary index
// on Name, against the engine's sequential read of the same table:
//
//   BM_ReadEngine   dataset layer, First/Next over every record, every field
//                   decoded with GetValue (memo text included)
//   BM_Verify       the whole verification: header, chain, free list, every
//                   record's values and BLOB references, the .MB's blocks,
//                   the primary index and the secondary index against the
//                   data (no verification table written)
//
// The table is written once by the engine into
// /tmp/kwt-bench-verify-<records>/ (KWT_BENCH_DIR overrides the parent
// folder) and reused by later runs. KWT_BENCH_RECORDS sets the number of
// records (default 1000000). The aim: BM_Verify at most 1.5 times BM_ReadEngine.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKWT_GUI=OFF
//   cmake --build build-bench -j2 --target kwt_bench_verify
//   build-bench/bin/kwt_bench_verify
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_tables.h"
#include "bench/peak_rss.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "tutil/verify.h"

namespace {

namespace fs = std::filesystem;
using namespace kwt;

// Bump when the content of the generated table changes.
constexpr const char* kFormatMark = "kwt-bench-verify-1";

using bench::Records;

fs::path BenchDir() { return bench::Folder("kwt-bench-verify-" + std::to_string(Records())); }

fs::path TableDb() { return BenchDir() / "KUNDEN.DB"; }

uintmax_t FolderBytes() {
  uintmax_t n = 0;
  for (const auto& e : fs::directory_iterator(BenchDir()))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

void EnsureTable() {
  static bool done = false;
  if (done) return;
  bench::EnsureFolder(BenchDir(), kFormatMark, [] {
    bench::WriteCustomers(TableDb(), Records(), {.keyed = true, .scattered = true});
    // The secondary index on Name, maintained.
    bench::AddSecondaryIndex(TableDb(), "Name", {1}, true);
  });
  // A healthy table: the verification must find nothing.
  const tutil::VerifyResult r = tutil::VerifyTableFamily(TableDb().string());
  if (!r.findings.empty())
    throw std::runtime_error("die Testtabelle ist nicht fehlerfrei: " + r.findings.front().text);
  done = true;
}

using bench::PeakRssMiB;
using bench::ResetPeakRss;

void Report(benchmark::State& state) {
  state.counters["records/s"] =
      benchmark::Counter(double(Records()) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  state.counters["files_MiB"] = double(FolderBytes()) / (1024.0 * 1024.0);
}

void BM_ReadEngine(benchmark::State& state) {
  EnsureTable();
  ResetPeakRss();
  for (auto _ : state) {
    TTable t("Quelle");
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
  Report(state);
}

void BM_Verify(benchmark::State& state) {
  EnsureTable();
  ResetPeakRss();
  for (auto _ : state) {
    tutil::VerifyResult r = tutil::VerifyTableFamily(TableDb().string());
    benchmark::DoNotOptimize(r);
    if (!r.findings.empty()) state.SkipWithError("findings on a healthy table");
  }
  Report(state);
}

BENCHMARK(BM_ReadEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kwt_bench_verify: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
