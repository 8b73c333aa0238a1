// A whole process over a dBase table, for bench/dbase_read.sh:
//
//   kwt_dbase_read make TABLE.DBF N   a dBase IV table of N records with a
//                                     memo field and an .MDX of two tags,
//                                     written through DbfTable in batches
//   kwt_dbase_read read TABLE.DBF     every record read, every field decoded
//                                     (memos with their content), a checksum
//                                     printed
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_table.h"
#include "engine/errors.h"

using namespace kwt;
using namespace kwt::dbase;

namespace {

constexpr uint32_t kBatch = 20000;

int Make(const std::string& path, uint32_t n) {
  DbfCreateOptions o;
  o.flavour = Flavour::DBase4;
  o.tags = {{"NAME", "UPPER(NAME)", "", false, false, 'C', 0}, {"BETRAG", "BETRAG", "", false, false, 'N', 0}};
  CreateDbfTable(path, ParseFieldList("NR:N10, NAME:C30, BETRAG:N12.2, DATUM:D, AKTIV:L, NOTIZ:M", Flavour::DBase4), o);
  DbfTable t(path, OpenMode::Exclusive);
  uint64_t x = 88172645463325252ull;
  for (uint32_t i = 1; i <= n; ++i) {
    x ^= x << 13; x ^= x >> 7; x ^= x << 17;
    Bytes r = t.BlankRecord();
    t.SetValue(r, 0, Value::Int(i));
    t.SetValue(r, 1, Value::Text("Kunde " + std::to_string(x % 1000003)));
    t.SetValue(r, 2, Value::Bcd(std::to_string(x % 100000) + "." + std::to_string(10 + x % 90)));
    t.SetValue(r, 3, Value::Date(DayNumberFromCivil(1990 + int(x % 30), unsigned(1 + x % 12), unsigned(1 + x % 28))));
    t.SetValue(r, 4, Value::Bool(x & 1));
    if (i % 10 == 0) t.SetValue(r, 5, Value::Text("Notiz zu Satz " + std::to_string(i) + std::string(x % 200, '.')));
    t.Append(std::move(r));
    if (i % kBatch == 0) t.Flush();
  }
  t.Close();
  return 0;
}

int Read(const std::string& path) {
  DbfTable t(path, OpenMode::SharedReadOnly);
  uint64_t sum = 0, memoBytes = 0;
  const int fields = int(t.Fields().size());
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    const uint8_t* rec = t.Record(r);
    for (int f = 0; f < fields; ++f) {
      const Value v = t.FieldValue(rec, f);
      sum += uint64_t(v.kind) + v.s.size() + uint64_t(v.i);
      if (t.Fields()[size_t(f)].type == 'M') memoBytes += v.s.size();
      rec = t.Record(r);  // a memo read may not move the window, but stay safe
    }
  }
  std::printf("%u Sätze, Prüfsumme %llu, %llu Memobytes\n", t.RecordCount(), (unsigned long long)sum,
              (unsigned long long)memoBytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], uint32_t(std::stoul(argv[3])));
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) return Read(argv[2]);
  } catch (const EDBEngineError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "Aufruf: kwt_dbase_read make TABELLE.DBF N | read TABELLE.DBF\n");
  return 2;
}
