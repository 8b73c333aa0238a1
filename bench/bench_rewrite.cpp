// Speed of the whole-table rewrites on a table of typical fields
// (Nr:I key, Name:A30, Wert:N, Datum:D, Betrag:$, Notiz:M10) with one
// composite secondary index (Name, Datum):
//
//   BM_RegenIndexes     DbiRegenIndexes on the open table: .PX and the
//                       secondary index rebuilt from the data
//   BM_ReadAndSortKeys  the reference: every record read and the keys of the
//                       secondary index sorted in memory (byte order)
//   BM_Pack             DbiDoRestructure with a pack-only descriptor
//   BM_CopyEngineOnly   the reference: the records copied into a new table
//                       through the dataset layer (Insert, Assign, Post)
//   BM_CopyEngineOnlyDurable
//                       the same, then the new table's files synced to the
//                       disk, as packing (and a reorganisation before it
//                       removes its source) does
//   BM_Repair           the repair command's whole sequence through the
//                       table utility library (verify, count, fill,
//                       rebuild: backup, salvage, new table with its
//                       indexes, swap) on the healthy table; its repair
//                       folder is removed between the iterations (untimed)
//
// The table is written once into /tmp/kwt-bench-rewrite-<records>/
// (KWT_BENCH_RECORDS, default 1000000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_tables.h"
#include "commands/durable.h"
#include "commands/repair.h"
#include "engine/dataset/dbi.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/crtbldesc.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/text/codepage.h"

namespace {

namespace fs = std::filesystem;
using namespace kwt;

using bench::Records;

fs::path Dir() { return bench::Folder("kwt-bench-rewrite-" + std::to_string(Records())); }

std::string TablePath() {
  const fs::path db = Dir() / "Kunden.DB";
  bench::EnsureFolder(Dir(), "kwt-bench-rewrite-1", [&] {
    bench::CreateTable(db,
                       {{"Nr", PxType::Long, 0},
                        {"Name", PxType::Alpha, 30},
                        {"Wert", PxType::Number, 0},
                        {"Datum", PxType::Date, 0},
                        {"Betrag", PxType::Currency, 0},
                        {"Notiz", PxType::Memo, 10}},
                       1, 4096);
    bench::AppendRecords(db, Records(), [](TTable& t, long i) {
      t.Fields(0).SetValue(Value::Int(i + 1));
      t.Fields(1).SetValue(Value::Text("Kunde " + std::to_string((i * 7919) % Records())));
      t.Fields(2).SetValue(Value::Float(double(i) * 1.5));
      t.Fields(3).SetValue(Value::Date(730000 + i % 3000));
      t.Fields(4).SetValue(Value::Float(double(i % 1000) / 4));
      t.Fields(5).SetValue(Value::Text(i % 10 ? "kurz" : "eine etwas längere Notiz"));
    });
    bench::AddSecondaryIndex(db, "NameDatum", {1, 3}, true);
  });
  return db.string();
}

void BM_RegenIndexes(benchmark::State& state) {
  const std::string path = TablePath();
  for (auto _ : state) {
    TTable t("Table1");
    t.SetTableName(path);
    t.SetExclusive(true);
    t.Open();
    if (DbiRegenIndexes(t.Handle()) != 0) state.SkipWithError("Regeneration fehlgeschlagen");
    t.Close();
  }
}
BENCHMARK(BM_RegenIndexes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAndSortKeys(benchmark::State& state) {
  const std::string path = TablePath();
  for (auto _ : state) {
    Table t(path, OpenMode::Shared);
    const auto& f = t.Fields();
    const int w = f[1].width + f[3].width;
    std::string keys;
    keys.reserve(size_t(t.RecordCount()) * size_t(w + 4));
    std::vector<uint32_t> order;
    uint32_t pos = 0;
    for (int b = 0; b < t.BlockCount(); ++b)
      for (int r = 0; r < t.BlockRecords(b); ++r) {
        const uint8_t* rec = t.Record({b, r});
        keys.append(reinterpret_cast<const char*>(rec + f[1].offset), size_t(f[1].width));
        keys.append(reinterpret_cast<const char*>(rec + f[3].offset), size_t(f[3].width));
        order.push_back(pos++);
      }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::memcmp(keys.data() + size_t(a) * size_t(w), keys.data() + size_t(b) * size_t(w), size_t(w)) < 0;
    });
    benchmark::DoNotOptimize(order.data());
    t.Close();
  }
}
BENCHMARK(BM_ReadAndSortKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pack(benchmark::State& state) {
  const std::string path = TablePath();
  CRTblDesc d;
  d.tableName = Codepage::Get(kOemCodepage)->FromUtf8(path);
  d.driverType = crt::kParadox;
  d.packFlag = crt::kPackTrue;
  CRTblDescBytes desc{};
  EncodeCRTblDesc(d, desc.data());
  for (auto _ : state)
    if (DbiDoRestructure(DefaultDatabase(), 1, desc.data(), nullptr, nullptr, nullptr, 0) != 0)
      state.SkipWithError("Packen fehlgeschlagen");
}
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->UseRealTime();

void CopyEngineOnly(benchmark::State& state, bool durable) {
  const std::string path = TablePath();
  const std::string target = (Dir() / "Kopie.DB").string();
  for (auto _ : state) {
    TTable src("Table1"), dst("Table2");
    src.SetTableName(path);
    src.Open();
    src.FieldDefs().Update();
    src.IndexDefs().Update();
    dst.SetTableName(target);
    for (int i = 0; i < src.FieldDefs().Count(); ++i) dst.FieldDefs().Add(src.FieldDefs()[i]);
    // The copy is measured without its secondary index (the table has one).
    for (int i = 0; i < src.IndexDefs().Count(); ++i)
      if (src.IndexDefs()[i].Options & ixPrimary)
        dst.IndexDefs().Add(src.IndexDefs()[i].Name, src.IndexDefs()[i].Fields, src.IndexDefs()[i].Options);
    dst.CreateTable();
    dst.Open();
    for (src.First(); !src.Eof(); src.Next()) {
      dst.Insert();
      for (int i = 0; i < src.FieldCount(); ++i) dst.Fields(i).Assign(src.Fields(i));
      dst.Post();
    }
    dst.Close();
    src.Close();
    if (durable) SyncTableFiles(target);
  }
}
void BM_CopyEngineOnly(benchmark::State& state) { CopyEngineOnly(state, false); }
void BM_CopyEngineOnlyDurable(benchmark::State& state) { CopyEngineOnly(state, true); }
BENCHMARK(BM_CopyEngineOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyEngineOnlyDurable)->Unit(benchmark::kMillisecond)->UseRealTime();

class NoMessages : public RepairMessages {
 public:
  void ShowError(const std::string&) override {}
  void ShowMessage(const std::string&) override {}
};

void BM_Repair(benchmark::State& state) {
  const std::string path = TablePath();
  NoMessages messages;
  for (auto _ : state) {
    if (RepairThroughUtility(path, nullptr, messages) != RepairOutcome::kRepaired)
      state.SkipWithError("Reparatur fehlgeschlagen");
    state.PauseTiming();
    fs::remove_all(Dir() / "KWT-Reparatur");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Repair)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
