// Fuzz target: a dBase table family read through the dBase layer: the
// .DBF (header, records, every field value), its memo file (.DBT or .FPT),
// its production index (.MDX) and a single index (.NDX), the checks and
// the salvage.
//
// Input: u8 flags (bit 0: the memo file is an .FPT), u32 length of the
// .DBF, its bytes, u32 length of the memo file, its bytes, u32 length of
// the .MDX, its bytes, then the .NDX bytes.
#include <algorithm>

#include "engine/dbase/dbf_check.h"
#include "engine/dbase/dbf_table.h"
#include "fuzz/fuzz_common.h"

namespace {

using namespace kwt;

constexpr uint32_t kMaxRecordsRead = 2000;

std::span<const uint8_t> Part(fuzz::Reader& r) { return r.Take(std::min<size_t>(r.U32(), 1 << 20)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader r(data, size);
  const uint8_t flags = r.U8();
  const auto dbf = Part(r), memo = Part(r), mdx = Part(r);
  const auto ndx = r.Rest();
  fuzz::DropFile("T.DBT");
  fuzz::DropFile("T.FPT");
  const std::string path = fuzz::PutFile("T.DBF", dbf);
  fuzz::PutFile(flags & 1 ? "T.FPT" : "T.DBT", memo);
  fuzz::PutFile("T.MDX", mdx);
  const std::string ndxPath = fuzz::PutFile("T.NDX", ndx);
  dbase::DbfOpenOptions o;
  o.ndx = {ndxPath};
  fuzz::Guarded([&] {
    dbase::DbfTable t(path, OpenMode::SharedReadOnly, o);
    const uint32_t n = std::min(t.RecordCount(), kMaxRecordsRead);
    for (uint32_t i = 1; i <= n; ++i)
      for (size_t f = 0; f < t.Fields().size(); ++f) fuzz::Guarded([&] { (void)t.FieldValue(t.Record(i), int(f)); });
    for (size_t i = 0; i < t.Indexes().Indexes().size(); ++i) fuzz::Guarded([&] { (void)t.Indexes().StoredEntries(i); });
  });
  fuzz::Guarded([&] { (void)dbase::CheckDbfFamily(path, o); });
  fuzz::Guarded([&] { (void)dbase::SalvageDbf(path, o); });
  return 0;
}
