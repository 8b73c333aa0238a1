// Makes the table of the repair benchmark (bench/repair_compare.sh): a
// keyed table with memos and one secondary index, as a customer file of
// some age looks.
//   kwt_bench_make_repair_table TABLE.DB RECORDS
// Fields: Nr (key), Name, Ort, Betrag, Datum, Notiz (memo, for every other
// record, 20 to 300 characters, so that it lies in the .MB); secondary
// index on Ort.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_tables.h"

int main(int argc, char** argv) {
  using namespace kwt;
  if (argc != 3 || std::atol(argv[2]) <= 0) {
    std::fprintf(stderr, "Aufruf: %s TABELLE.DB DATENSAETZE\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const long records = std::atol(argv[2]);
  bench::CreateTable(path,
                     {{"Nr", PxType::Long, 0},
                      {"Name", PxType::Alpha, 30},
                      {"Ort", PxType::Alpha, 20},
                      {"Betrag", PxType::Currency, 0},
                      {"Datum", PxType::Date, 0},
                      {"Notiz", PxType::Memo, 10}},
                     1, 4096);
  const std::string text(300, 'n');
  bench::AppendRecords(path, records, [&](TTable& t, long i) {
    t.Fields(0).SetValue(Value::Int(i + 1));
    t.Fields(1).SetValue(Value::Text("Kunde " + std::to_string((i * 7919) % records)));
    t.Fields(2).SetValue(Value::Text("Ort " + std::to_string(i % 977)));
    t.Fields(3).SetValue(Value::Float(double(i % 100000) / 4));
    t.Fields(4).SetValue(Value::Date(730000 + i % 3000));
    if (i % 2 == 0) t.Fields(5).SetValue(Value::Text(text.substr(0, size_t(20 + i % 281))));
  });
  bench::AddSecondaryIndex(path, "Ort", {2}, true);
  return 0;
}
