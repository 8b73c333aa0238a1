// Makes the two tables of bench/dbase_pack_compare.sh from the same data: a
// dBase IV table (memo, an .MDX of two tags) and a Paradox table of the
// same fields (keyed on NR, memo, two maintained secondary indexes on the
// same fields as the tags).
// Every tenth record of the dBase table is marked deleted, so that its pack
// has something to remove; the Paradox table holds the other nine tenths
// (its pack rewrites every block, its memos and its indexes all the same).
//   kwt_bench_make_pack_tables T.DBF T.DB RECORDS
// Fields: NR, NAME, BETRAG, DATUM, AKTIV, NOTIZ (memo for every tenth
// record, 0 to 200 characters beyond its first words); indexes on
// UPPER(NAME) / NAME case-insensitive and on BETRAG.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/dataset/ttable.h"
#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_table.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"

using namespace kwt;

namespace {

constexpr uint32_t kBatch = 20000;
constexpr uint32_t kDeleteEvery = 10;

// The values of record i (1-based), the same for both tables.
struct Row {
  int64_t nr;
  std::string name;
  double betrag;
  int64_t datum;
  bool aktiv;
  std::string notiz;
};
Row RowOf(uint32_t i, uint64_t& x) {
  x ^= x << 13; x ^= x >> 7; x ^= x << 17;
  Row r;
  r.nr = i;
  r.name = "Kunde " + std::to_string(x % 1000003);
  r.betrag = double(x % 10000000) / 100;
  r.datum = DayNumberFromCivil(1990 + int(x % 30), unsigned(1 + x % 12), unsigned(1 + x % 28));
  r.aktiv = x & 1;
  if (i % 10 == 0) r.notiz = "Notiz zu Satz " + std::to_string(i) + std::string(x % 200, '.');
  return r;
}

std::string Decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

void MakeDbase(const std::string& path, uint32_t n) {
  using namespace kwt::dbase;
  DbfCreateOptions o;
  o.flavour = Flavour::DBase4;
  o.tags = {{"NAME", "UPPER(NAME)", "", false, false, 'C', 0}, {"BETRAG", "BETRAG", "", false, false, 'N', 0}};
  CreateDbfTable(path, ParseFieldList("NR:N10, NAME:C30, BETRAG:N12.2, DATUM:D, AKTIV:L, NOTIZ:M", Flavour::DBase4), o);
  DbfTable t(path, OpenMode::Exclusive);
  uint64_t x = 88172645463325252ull;
  for (uint32_t i = 1; i <= n; ++i) {
    const Row row = RowOf(i, x);
    Bytes r = t.BlankRecord();
    t.SetValue(r, 0, Value::Int(row.nr));
    t.SetValue(r, 1, Value::Text(row.name));
    t.SetValue(r, 2, Value::Bcd(Decimal(row.betrag)));
    t.SetValue(r, 3, Value::Date(row.datum));
    t.SetValue(r, 4, Value::Bool(row.aktiv));
    if (!row.notiz.empty()) t.SetValue(r, 5, Value::Text(row.notiz));
    t.Append(std::move(r));
    if (i % kBatch == 0) t.Flush();
  }
  t.Flush();
  for (uint32_t i = kDeleteEvery; i <= n; i += kDeleteEvery) {
    t.SetDeleted(i, true);
    if (i % kBatch == 0) t.Flush();
  }
  t.Close();
}

void MakeParadox(const std::string& path, uint32_t n) {
  NewTable def;
  def.fields = {{"NR", PxType::Long, 0},    {"NAME", PxType::Alpha, 30}, {"BETRAG", PxType::Number, 0},
                {"DATUM", PxType::Date, 0}, {"AKTIV", PxType::Logical, 0}, {"NOTIZ", PxType::Memo, 10}};
  def.keyFields = 1;  // maintained secondary indexes need a key
  def.blockSize = 4096;
  CreateTableFiles(path, def);
  {
    TTable t("Bench");
    t.SetTableName(path);
    t.Open();
    uint64_t x = 88172645463325252ull;
    for (uint32_t i = 1; i <= n; ++i) {
      const Row row = RowOf(i, x);
      if (i % kDeleteEvery == 0) continue;  // the records the dBase pack removes
      t.Append();
      t.Fields(0).SetValue(Value::Int(row.nr));
      t.Fields(1).SetValue(Value::Text(row.name));
      t.Fields(2).SetValue(Value::Float(row.betrag));
      t.Fields(3).SetValue(Value::Date(row.datum));
      t.Fields(4).SetValue(Value::Bool(row.aktiv));
      if (!row.notiz.empty()) t.Fields(5).SetValue(Value::Text(row.notiz));
      t.Post();
    }
    t.Close();
  }
  Table t(path, OpenMode::Exclusive);
  SecondaryIndexDef name;
  name.name = "NAME";
  name.fields = {1};
  name.caseInsensitive = true;
  SecondaryIndexDef betrag;
  betrag.name = "BETRAG";
  betrag.fields = {2};
  for (const SecondaryIndexDef* d : {&name, &betrag}) {
    const IndexPaths paths = SecondaryIndexPaths(t, *d);
    WriteSecondaryIndex(BuildSecondaryIndex(t, *d, paths.x, paths.y));
  }
  t.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atol(argv[3]) <= 0) {
    std::fprintf(stderr, "Aufruf: %s TABELLE.DBF TABELLE.DB DATENSAETZE\n", argv[0]);
    return 2;
  }
  try {
    const uint32_t n = uint32_t(std::atol(argv[3]));
    MakeDbase(argv[1], n);
    MakeParadox(argv[2], n);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
