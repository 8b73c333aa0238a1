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
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/dataset/ttable.h"
#include "tutil/verify.h"

namespace {

namespace fs = std::filesystem;
using namespace kwt;

// Bump when the content of the generated table changes.
constexpr const char* kFormatMark = "kwt-bench-verify-1";

long Records() {
  static const long n = [] {
    const char* e = std::getenv("KWT_BENCH_RECORDS");
    const long v = e ? std::atol(e) : 0;
    return v > 0 ? v : 1'000'000L;
  }();
  return n;
}

fs::path BenchDir() {
  const char* parent = std::getenv("KWT_BENCH_DIR");
  return fs::path(parent && *parent ? parent : "/tmp") / ("kwt-bench-verify-" + std::to_string(Records()));
}

fs::path TableDb() { return BenchDir() / "KUNDEN.DB"; }

uintmax_t FolderBytes() {
  uintmax_t n = 0;
  for (const auto& e : fs::directory_iterator(BenchDir()))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// Memo texts: most fit the 10-byte leader, every tenth goes to the .MB.
std::string MemoText(long i) {
  if (i % 10 == 0) {
    std::string s = "Rückfrage zu Vorgang " + std::to_string(i) + ": ";
    for (long k = 0; k < 1 + i % 4; ++k) s += "Lieferung prüfen, Rechnung folgt. ";
    return s;
  }
  if (i % 7 == 0) return {};
  return "ok " + std::to_string(i % 1000);
}

void BuildTable(const fs::path& db) {
  NewTable newTable;
  newTable.fields = {{"Nr", PxType::Long, 0, false},       {"Name", PxType::Alpha, 30, false},
                     {"Wert", PxType::Number, 0, false},   {"Datum", PxType::Date, 0, false},
                     {"Betrag", PxType::Currency, 0, false}, {"Notiz", PxType::Memo, 10, false}};
  newTable.keyFields = 1;
  // Index entries carry block numbers up to 32767: a keyed table of a million
  // records needs bigger blocks than the default.
  newTable.blockSize = 4096;
  CreateTableFiles(db.string(), newTable);

  Table t(db.string(), OpenMode::Exclusive);
  const Codepage& cp = t.Cp();
  const std::vector<FieldDesc>& f = t.Fields();
  std::vector<uint8_t> rec(t.Header().recordSize);
  const int64_t day0 = DayNumberFromCivil(2000, 1, 1);
  for (long i = 0; i < Records(); ++i) {
    std::fill(rec.begin(), rec.end(), 0);
    EncodeField(f[0], Value::Int(i + 1), rec.data());
    EncodeField(f[1], Value::Text(cp.FromUtf8("Kunde Müller Nr. " + std::to_string((i * 7919) % Records()))), rec.data());
    EncodeField(f[2], i % 50 == 0 ? Value::Null() : Value::Float(double(i) * 1.25), rec.data());
    EncodeField(f[3], Value::Date(day0 + i % 9000), rec.data());
    EncodeField(f[4], Value::Float(double(i % 100000) / 100.0), rec.data());
    t.StoreBlob(5, cp.FromUtf8(MemoText(i)), rec.data());
    t.Insert(rec.data());
  }
  t.Flush();
  // The secondary index on Name, maintained.
  SecondaryIndexDef def;
  def.name = "Name";
  def.fields = {1};
  const IndexPaths paths = SecondaryIndexPaths(t, def);
  WriteSecondaryIndex(BuildSecondaryIndex(t, def, paths.x, paths.y));
  t.Close();
}

void EnsureTable() {
  static bool done = false;
  if (done) return;
  const fs::path dir = BenchDir();
  const fs::path mark = dir / "READY";
  std::string have;
  if (std::ifstream in(mark); in) std::getline(in, have);
  if (have != kFormatMark) {
    std::fprintf(stderr, "writing the test table with %ld records to %s ...\n", Records(), dir.c_str());
    fs::remove_all(dir);
    fs::create_directories(dir);
    BuildTable(TableDb());
    std::ofstream(mark) << kFormatMark << "\n";
  }
  // A healthy table: the verification must find nothing.
  const tutil::VerifyResult r = tutil::VerifyTableFamily(TableDb().string());
  if (!r.findings.empty())
    throw std::runtime_error("die Testtabelle ist nicht fehlerfrei: " + r.findings.front().text);
  done = true;
}

void ResetPeakRss() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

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
