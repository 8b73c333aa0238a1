// Fuzz target: the filter language (lexer, parser, binding to a table's
// fields) and the evaluation of a bound condition on arbitrary record bytes.
//
// Input: the filter text up to the first NUL byte; what follows the NUL, if
// anything, is one record's bytes (cut or padded with zeros to the record
// size), evaluated besides the table's own records. The table, with a field
// of every type, is made once in the scratch folder.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/filter_eval.h"
#include "engine/dataset/filter_parser.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "fuzz/fuzz_common.h"

namespace {

using namespace kwt;

struct Fixture {
  std::string path;
  std::unique_ptr<TTable> table;
  std::unique_ptr<Table> raw;
  std::vector<std::string> names;
};

Fixture& TheTable() {
  static Fixture f = [] {
    Fixture x;
    x.path = fuzz::ScratchDir() + "/FILTER.DB";
    NewTable nt;
    nt.fields = {{"Nr", PxType::Long},        {"Name", PxType::Alpha, 20}, {"Straße Nr", PxType::Alpha, 5},
                 {"Menge", PxType::Short},    {"Betrag", PxType::Number},  {"Preis", PxType::Currency},
                 {"Anteil", PxType::Bcd, 2},  {"Datum", PxType::Date},     {"Zeit", PxType::Time},
                 {"Stempel", PxType::Timestamp}, {"Aktiv", PxType::Logical}, {"Zähler", PxType::AutoInc},
                 {"Notiz", PxType::Memo, 10}, {"Bild", PxType::Graphic, 10}, {"Roh", PxType::Bytes, 4}};
    nt.keyFields = 1;
    CreateTableFiles(x.path, nt);
    x.table = std::make_unique<TTable>();
    x.table->SetTableName(x.path);
    x.table->Open();
    const char* rows[][11] = {
        {"1", "Müller", "A 1", "3", "10,5", "100", "1,25", "01.01.2000", "08:00:00", "01.01.2000 08:00:00", "True"},
        {"2", "abc", "", "-1", "-2,25", "0", "-3", "29.02.2000", "23:59:59", "", "False"},
        {"3", "", "Ä", "", "", "", "", "", "", "31.12.1999 12:00:00", ""},
    };
    for (const auto& row : rows) {
      x.table->Append();
      for (int i = 0; i < 11; ++i) x.table->Fields(i).SetAsString(row[i]);
      x.table->FieldByName("Notiz").SetAsString(row[1]);
      x.table->Post();
    }
    x.table->SetFiltered(true);
    x.names = x.table->GetFieldNames();
    return x;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = TheTable();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string text(input.substr(0, nul));
  // Through the dataset layer: parsed, bound, applied to the table's records.
  fuzz::Guarded([&] {
    f.table->SetFilter(text);
    (void)f.table->RecordCount();
    for (f.table->First(); !f.table->Eof(); f.table->Next()) (void)f.table->RecNo();
  });
  fuzz::Guarded([&] { f.table->SetFilter(""); });
  // On the record that follows the text.
  if (nul != std::string_view::npos) {
    fuzz::Guarded([&] {
      const std::shared_ptr<const FilterNode> expr = ParseFilter(text);
      if (!expr) return;
      const TableStorage& t = *f.table->Storage();
      const FilterCondition c(*expr, t, f.names);
      std::vector<uint8_t> rec(t.RecordSize(), 0);
      const std::string_view bytes = input.substr(nul + 1);
      std::copy_n(bytes.begin(), std::min(bytes.size(), rec.size()), rec.begin());
      (void)c.Matches(rec.data());
    });
  }
  return 0;
}
