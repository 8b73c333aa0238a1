// Fuzz target: a table family opened through the dataset layer, every record
// and every field decoded, every BLOB read; the check that rewrites make
// first (block chain, free list, keys, BLOB references) and the verification
// of the table utility library run over it, and at last its rebuild.
//
// Input: either the bytes of a .DB alone, or a packed family
//   "KWTF" u32le(len) .DB-bytes u32le(len) .MB-bytes  rest = .PX-bytes
// (lengths are clipped to what is left; an empty part means no such file).
// fuzz/run.sh packs the seeds from real tables this way.
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/structure_check.h"
#include "engine/paradox/table.h"
#include "fuzz/fuzz_common.h"
#include "tutil/rebuild.h"
#include "tutil/structure.h"
#include "tutil/verify.h"

namespace {

using namespace kwt;

constexpr uint8_t kMagic[4] = {'K', 'W', 'T', 'F'};

void ReadField(TTable& t, int i) {
  TField& f = t.Fields(i);
  fuzz::Guarded([&] { (void)f.IsNull(); });
  fuzz::Guarded([&] { (void)f.GetValue(); });
  fuzz::Guarded([&] { (void)f.AsString(); });
  fuzz::Guarded([&] { (void)f.DisplayText(); });
  if (f.IsBlob()) {
    fuzz::Guarded([&] {
      const std::string stored = f.AsBlob();
      const PxType type = t.Desc(i).type;
      if (type == PxType::FmtMemo) (void)FormattedMemoText(stored);
      if (type == PxType::Graphic || type == PxType::Ole) (void)GraphicContent(stored);
    });
    return;
  }
  const PxType type = t.Desc(i).type;
  if (type != PxType::Alpha && type != PxType::Bytes) {
    fuzz::Guarded([&] { (void)f.AsInteger(); });
    fuzz::Guarded([&] { (void)f.AsFloat(); });
    fuzz::Guarded([&] { (void)f.AsBoolean(); });
  }
}

void ReadTable(const std::string& db) {
  TTable t("Fuzz");
  t.SetTableName(db);
  t.Open();
  fuzz::Guarded([&] { t.FieldDefs().Update(); });
  fuzz::Guarded([&] { t.IndexDefs().Update(); });
  for (int i = 0; i < t.FieldCount(); ++i) {
    (void)t.Fields(i).FieldName();
    (void)t.Fields(i).DataType();
    (void)t.Fields(i).Size();
  }
  Table* h = t.Handle();
  fuzz::Guarded([&] { (void)FindStructureDamage(*h, {.blobs = true, .indexes = true}); });
  for (t.First(); !t.Eof(); t.Next()) {
    (void)t.RecNo();
    for (int i = 0; i < t.FieldCount(); ++i) ReadField(t, i);
    if (h->KeyFieldCount() > 0) {
      fuzz::Guarded([&] {
        // The key search runs over whatever order the blocks are in.
        std::vector<uint8_t> rec(t.CurrentRecord(), t.CurrentRecord() + h->Header().recordSize);
        (void)h->FindKey(rec.data());
      });
    }
  }
  t.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> db(data, size), mb, px;
  if (size >= 4 && std::memcmp(data, kMagic, 4) == 0) {
    fuzz::Reader r(data + 4, size - 4);
    db = r.Take(r.U32());
    mb = r.Take(r.U32());
    px = r.Rest();
  }
  const std::string dbPath = fuzz::PutFile("T.DB", db);
  if (mb.empty()) fuzz::DropFile("T.MB"); else fuzz::PutFile("T.MB", mb);
  if (px.empty()) fuzz::DropFile("T.PX"); else fuzz::PutFile("T.PX", px);

  fuzz::Guarded([&] { ReadTable(dbPath); });
  // The verification walks the same family without the engine's open.
  fuzz::Guarded([&] { (void)tutil::VerifyTableFamily(dbPath); });
  if (!px.empty()) fuzz::Guarded([&] { (void)ReadIndexLeaves(fuzz::ScratchDir() + "/T.PX"); });
  // Last, since it replaces the family: the repair's rebuild from whatever
  // records the salvage still finds.
  fuzz::Guarded([&] {
    const tutil::TableStructure s = tutil::ReadTableStructure(dbPath);
    const std::string folder = fuzz::ScratchDir() + "/rep";
    std::filesystem::create_directories(folder);
    (void)tutil::RebuildTable(dbPath, s, folder, {}, {});
  });
  // Nothing of this input (index files, tables of the repair folder) may be
  // there for the next one.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fuzz::ScratchDir(), ec))
    std::filesystem::remove_all(e.path(), ec);
  return 0;
}

// Protected tables: the password of the real encrypted tables (and of their
// mutations that keep the key) is given, so that their encrypted blocks,
// BLOB file and indexes are decrypted and walked too.
[[maybe_unused]] static const bool kPasswordGiven = (kwt::AddPassword("123"), true);
