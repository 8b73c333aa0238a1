// Speed of the table engine on a table of typical fields
// (Nr:I, Name:A30, Wert:N, Datum:D, Betrag:$, Notiz:M10), unkeyed and keyed
// on Nr:
//
//   BM_ReadEngine/<k>     dataset layer, First/Next over every record, every
//                         field decoded with GetValue (memo text included)
//   BM_ReadEngineText/<k> the same with AsString (regional text formats)
//   BM_ReadPxlib/<k>      pxlib over the same .DB: PX_get_record and
//                         PX_get_data_* for every field but the memo (pxlib
//                         gets no BLOB file)
//   BM_CopyEngineUnkeyed, BM_CopyEngineKeyed
//                         a new table created from the source's field and
//                         index definitions, then Insert + Assign of every
//                         field + Post for every record, then Close
//   BM_CopyCp/<k>         the same files copied with std::filesystem::copy_file
//   BM_OpenEngine/<k>     opening and closing the table: header, field list
//                         and the walk over every block header
//
// <k> (keyed:0 / keyed:1) picks the unkeyed or the keyed table. The tables are written once
// by the engine into /tmp/kwt-bench-<records>/ (KWT_BENCH_DIR overrides the
// parent folder) and reused by later runs. KWT_BENCH_RECORDS sets the number
// of records (default 1000000).
//
// Counters: records/s, and peak_rss_MiB, the process's peak resident memory
// while the benchmark ran (the peak is reset before each benchmark where the
// kernel allows it). Comparing peak_rss_MiB of a run with 100000 and with
// 1000000 records shows whether memory grows with the table. The copies
// also report user_ms and sys_ms, the processor time per copy spent in the
// program and in the kernel.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKWT_GUI=OFF
//   cmake --build build-bench -j2 --target kwt_bench
//   KWT_BENCH_RECORDS=100000 build-bench/bin/kwt_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"

#ifdef KWT_BENCH_PXLIB
// paradox.h declares C functions without extern "C" of its own.
extern "C" {
#include <paradox.h>
}
#endif

namespace {

namespace fs = std::filesystem;
using namespace kwt;

// Bump when the content of the generated tables changes.
constexpr const char* kFormatMark = "kwt-bench-tables-1";

using bench::Records;

fs::path BenchDir() { return bench::Folder("kwt-bench-" + std::to_string(Records())); }

fs::path SourceDb(bool keyed) { return BenchDir() / (keyed ? "KEYED.DB" : "UNKEYED.DB"); }
fs::path CopyDb() { return BenchDir() / "COPY.DB"; }

// The files of a table: .DB, .MB, .PX where present.
std::vector<fs::path> FamilyFiles(const fs::path& db) {
  std::vector<fs::path> v;
  for (const char* ext : {".DB", ".MB", ".PX"}) {
    fs::path p = db;
    p.replace_extension(ext);
    if (fs::exists(p)) v.push_back(p);
  }
  return v;
}

uintmax_t FamilyBytes(const fs::path& db) {
  uintmax_t n = 0;
  for (const fs::path& p : FamilyFiles(db)) n += fs::file_size(p);
  return n;
}

void RemoveFamily(const fs::path& db) {
  for (const fs::path& p : FamilyFiles(db)) fs::remove(p);
}

// ------------------------------------------------------------ test tables

// Writes the source tables unless a previous run left them complete.
void EnsureTables() {
  static bool done = false;
  if (done) return;
  bench::EnsureFolder(BenchDir(), kFormatMark, [] {
    bench::WriteCustomers(SourceDb(false), Records(), {});
    bench::WriteCustomers(SourceDb(true), Records(), {.keyed = true});
  });
  RemoveFamily(CopyDb());
  done = true;
}

// ------------------------------------------------------------ measuring

using bench::PeakRssMiB;
using bench::ResetPeakRss;

void Report(benchmark::State& state, const fs::path& db) {
  state.counters["records/s"] =
      benchmark::Counter(double(Records()) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  state.counters["files_MiB"] = double(FamilyBytes(db)) / (1024.0 * 1024.0);
}

// Processor time of the timed part split into user and system time (the
// kernel's share: reading the source, writing the target), per iteration.
class CpuSplit {
 public:
  void Start() { start_ = Now(); }
  void Stop() {
    const Times t = Now();
    user_ += t.user - start_.user;
    sys_ += t.sys - start_.sys;
    ++n_;
  }
  void Report(benchmark::State& state) const {
    if (n_ == 0) return;
    state.counters["user_ms"] = user_ * 1e3 / double(n_);
    state.counters["sys_ms"] = sys_ * 1e3 / double(n_);
  }

 private:
  struct Times {
    double user = 0, sys = 0;
  };
  static Times Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6};
  }
  Times start_;
  double user_ = 0, sys_ = 0;
  long n_ = 0;
};

// ------------------------------------------------------------ benchmarks

void ReadEngine(benchmark::State& state, bool asText) {
  EnsureTables();
  const fs::path db = SourceDb(state.range(0) != 0);
  ResetPeakRss();
  for (auto _ : state) {
    TTable t("Quelle");
    t.SetTableName(db.string());
    t.Open();
    long n = 0;
    const int nf = t.FieldCount();
    for (t.First(); !t.Eof(); t.Next()) {
      for (int i = 0; i < nf; ++i) {
        if (asText) {
          std::string s = t.Fields(i).AsString();
          benchmark::DoNotOptimize(s);
        } else {
          Value v = t.Fields(i).GetValue();
          benchmark::DoNotOptimize(v);
        }
      }
      ++n;
    }
    t.Close();
    if (n != Records()) state.SkipWithError("wrong number of records read");
  }
  Report(state, db);
}

void BM_ReadEngine(benchmark::State& state) { ReadEngine(state, false); }
void BM_ReadEngineText(benchmark::State& state) { ReadEngine(state, true); }

#ifdef KWT_BENCH_PXLIB
void BM_ReadPxlib(benchmark::State& state) {
  EnsureTables();
  const fs::path db = SourceDb(state.range(0) != 0);
  ResetPeakRss();
  for (auto _ : state) {
    std::FILE* fp = std::fopen(db.c_str(), "rb");
    pxdoc_t* doc = PX_new();
    if (!fp || !doc || PX_open_fp(doc, fp) < 0) {
      state.SkipWithError("pxlib cannot open the table");
      break;
    }
    const int records = PX_get_num_records(doc);
    const int nf = PX_get_num_fields(doc);
    const pxfield_t* fields = PX_get_fields(doc);
    std::vector<char> rec(size_t(PX_get_recordsize(doc)));
    long n = 0;
    for (int r = 0; r < records; ++r) {
      if (!PX_get_record(doc, r, rec.data())) {
        state.SkipWithError("pxlib cannot read a record");
        break;
      }
      char* p = rec.data();
      for (int i = 0; i < nf; ++i) {
        const int len = fields[i].px_flen;
        switch (fields[i].px_ftype) {
          case pxfAlpha: {
            char* s = nullptr;
            if (PX_get_data_alpha(doc, p, len, &s) > 0 && s) {
              benchmark::DoNotOptimize(s[0]);
              doc->free(doc, s);
            }
            break;
          }
          case pxfLong:
          case pxfDate: {
            long v = 0;
            PX_get_data_long(doc, p, len, &v);
            benchmark::DoNotOptimize(v);
            break;
          }
          case pxfNumber:
          case pxfCurrency: {
            double v = 0;
            PX_get_data_double(doc, p, len, &v);
            benchmark::DoNotOptimize(v);
            break;
          }
          default: break;  // the memo: pxlib has no BLOB file here
        }
        p += len;
      }
      ++n;
    }
    PX_close(doc);
    PX_delete(doc);
    std::fclose(fp);
    if (n != Records()) state.SkipWithError("wrong number of records read");
  }
  Report(state, db);
}
#endif

void CopyEngine(benchmark::State& state, bool keyed) {
  EnsureTables();
  const fs::path db = SourceDb(keyed);
  ResetPeakRss();
  CpuSplit split;
  for (auto _ : state) {
    state.PauseTiming();
    RemoveFamily(CopyDb());
    split.Start();
    state.ResumeTiming();

    TTable src("Quelle");
    src.SetTableName(db.string());
    src.Open();
    src.FieldDefs().Update();
    src.IndexDefs().Update();
    TTable dst("Ziel");
    dst.SetTableName(CopyDb().string());
    dst.FieldDefs().Clear();
    for (const TFieldDef& d : src.FieldDefs().Items()) dst.FieldDefs().Add(d);
    dst.IndexDefs().Assign(src.IndexDefs());
    dst.CreateTable();
    dst.Open();
    const int nf = src.FieldCount();
    for (src.First(); !src.Eof(); src.Next()) {
      dst.Insert();
      for (int i = 0; i < nf; ++i) dst.Fields(i).Assign(src.Fields(i));
      dst.Post();
    }
    dst.Close();
    src.Close();
    state.PauseTiming();
    split.Stop();
    state.ResumeTiming();
  }
  Report(state, db);
  split.Report(state);
  RemoveFamily(CopyDb());
}

void BM_OpenEngine(benchmark::State& state) {
  EnsureTables();
  const fs::path db = SourceDb(state.range(0) != 0);
  for (auto _ : state) {
    TTable t("Quelle");
    t.SetTableName(db.string());
    t.Open();
    benchmark::DoNotOptimize(t.RecordCount());
    t.Close();
  }
}

void BM_CopyEngineUnkeyed(benchmark::State& state) { CopyEngine(state, false); }
void BM_CopyEngineKeyed(benchmark::State& state) { CopyEngine(state, true); }

void BM_CopyCp(benchmark::State& state) {
  EnsureTables();
  const fs::path db = SourceDb(state.range(0) != 0);
  ResetPeakRss();
  CpuSplit split;
  for (auto _ : state) {
    state.PauseTiming();
    RemoveFamily(CopyDb());
    split.Start();
    state.ResumeTiming();
    for (const fs::path& p : FamilyFiles(db)) {
      fs::path to = CopyDb();
      to.replace_extension(p.extension());
      fs::copy_file(p, to, fs::copy_options::overwrite_existing);
    }
    state.PauseTiming();
    split.Stop();
    state.ResumeTiming();
  }
  Report(state, db);
  split.Report(state);
  RemoveFamily(CopyDb());
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ReadEngine)->Apply(Args);
BENCHMARK(BM_ReadEngineText)->Apply(Args);
#ifdef KWT_BENCH_PXLIB
BENCHMARK(BM_ReadPxlib)->Apply(Args);
#endif
BENCHMARK(BM_CopyEngineUnkeyed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyEngineKeyed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyCp)->Apply(Args);
BENCHMARK(BM_OpenEngine)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kwt_bench: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
