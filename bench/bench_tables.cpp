/*
 * Builds the Paradox tables that the benchmark programs read, and lets later runs reuse them.
 * EnsureFolder decides whether a folder needs building; its callback is where the other helpers
 * are meant to run. Inside it, CreateTable comes first, then records are stored through Table or
 * TTable, and indexes are added last from the stored data. Each helper opens and closes the table
 * itself, so no handle is shared between steps.
 */
#include "bench/bench_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"

namespace kwt::bench {

// The static is filled on the first call, so a later change of the environment has no effect. Text
// that atol reads as zero or less, such as "abc" or "-5", gives the default.
long Records() {
  static const long n = [] {
    const char* e = std::getenv("KWT_BENCH_RECORDS");
    const long v = e ? std::atol(e) : 0;
    return v > 0 ? v : 1'000'000L;
  }();
  return n;
}

fs::path Folder(const std::string& name) {
  const char* parent = std::getenv("KWT_BENCH_DIR");
  return (parent && *parent ? fs::path(parent) : fs::temp_directory_path()) / name;
}

void EnsureFolder(const fs::path& dir, const std::string& mark, const std::function<void()>& build) {
  const fs::path ready = dir / "READY";
  std::string have;
  // Without a READY file `have` stays empty and differs from the mark, so a mark must not be
  // empty.
  if (std::ifstream in(ready); in) std::getline(in, have);
  if (have == mark) return;
  std::fprintf(stderr, "writing the test tables to %s ...\n", dir.c_str());
  // This deletes everything below `dir`, so the folder must belong to the benchmark alone.
  fs::remove_all(dir);
  fs::create_directories(dir);
  build();
  // If `build` throws, this is not reached and the next run starts over.
  std::ofstream(ready) << mark << "\n";
}

std::string MemoText(long i, const std::string& lineBreak) {
  // Tens are tested before sevens: record 70 gets the long text, record 7 an empty one. Record 10
  // gets 1 + 10 % 4 = 3 repeated sentences.
  if (i % 10 == 0) {
    std::string s = "Rückfrage zu Vorgang " + std::to_string(i) + ":" + lineBreak;
    for (long k = 0; k < 1 + i % 4; ++k) s += "Lieferung prüfen, Rechnung folgt." + lineBreak;
    return s;
  }
  if (i % 7 == 0) return {};
  return "ok " + std::to_string(i % 1000);
}

void CreateTable(const fs::path& db, const std::vector<NewField>& fields, int keyFields, int blockSize) {
  NewTable newTable;
  newTable.fields = fields;
  newTable.keyFields = keyFields;
  newTable.blockSize = blockSize;
  CreateTableFiles(db.string(), newTable);
}

void WriteCustomers(const fs::path& db, long records, const Customers& how) {
  std::vector<NewField> fields = {{"Nr", PxType::Long, 0},   {"Name", PxType::Alpha, 30},
                                  {"Wert", PxType::Number, 0}, {"Datum", PxType::Date, 0},
                                  {"Betrag", PxType::Currency, 0}};
  if (how.aktiv) fields.push_back({"Aktiv", PxType::Logical, 0});
  fields.push_back({"Notiz", PxType::Memo, 10});
  CreateTable(db, fields, how.keyed ? 1 : 0, how.keyed ? 4096 : 0);

  Table t(db.string(), OpenMode::Exclusive);
  const Codepage& cp = t.Cp();
  const std::vector<FieldDesc>& f = t.Fields();
  // The memo is the last field with or without Aktiv, at index 6 or 5.
  const int memo = int(f.size()) - 1;
  std::vector<uint8_t> rec(t.Header().recordSize);
  const int64_t day0 = DayNumberFromCivil(2000, 1, 1);
  for (long i = 0; i < records; ++i) {
    std::fill(rec.begin(), rec.end(), 0);
    // 7919 is prime, so each number occurs once unless `records` is a multiple of it. With 1000000
    // records, i = 127 gives 1005713 % 1000000 = 5713.
    const long name = how.scattered ? (i * 7919) % records : i;
    EncodeField(f[0], Value::Int(i + 1), rec.data());
    EncodeField(f[1], Value::Text(cp.FromUtf8("Kunde Müller Nr. " + std::to_string(name))), rec.data());
    EncodeField(f[2], i % 50 == 0 ? Value::Null() : Value::Float(double(i) * 1.25), rec.data());
    EncodeField(f[3], Value::Date(day0 + i % 9000), rec.data());
    EncodeField(f[4], Value::Float(double(i % 100000) / 100.0), rec.data());
    if (how.aktiv) EncodeField(f[5], i % 13 == 0 ? Value::Null() : Value::Bool(i % 3 != 0), rec.data());
    // StoreBlob works on the record buffer, so it has to run before Insert hands that buffer over.
    t.StoreBlob(memo, cp.FromUtf8(MemoText(i, how.memoBreak)), rec.data());
    t.Insert(rec.data());
  }
  t.Close();
}

void AppendRecords(const fs::path& db, long records, const std::function<void(TTable&, long)>& fill) {
  TTable t("Bench");
  t.SetTableName(db.string());
  t.Open();
  for (long i = 0; i < records; ++i) {
    t.Append();
    fill(t, i);
    t.Post();
  }
  t.Close();
}

void AddSecondaryIndex(const fs::path& db, const std::string& name, const std::vector<int>& fields, bool maintained) {
  Table t(db.string(), OpenMode::Exclusive);
  SecondaryIndexDef def;
  def.name = name;
  def.fields = fields;
  def.maintained = maintained;
  const IndexPaths paths = SecondaryIndexPaths(t, def);
  // The index is built from the records present now, so add it after filling the table.
  WriteSecondaryIndex(BuildSecondaryIndex(t, def, paths.x, paths.y));
  t.Close();
}

}  // namespace kwt::bench
