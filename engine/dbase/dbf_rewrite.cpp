/*
 * Rewrites a table's files as a whole: packing, rebuilding its indexes and adding an .NDX.
 * PackDbfTable and ReindexDbfTable open the table exclusively, pass CheckRewrite, build complete
 * images in memory, stage them as temporary files and hand them to one family change in Apply.
 * Until that call the table's own files are only read. CreateNdxIndex writes an empty index first
 * and lets ReindexDbfTable fill it.
 */
#include "engine/dbase/dbf_rewrite.h"

#include <memory>

#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbf_field_codec.h"
#include "engine/dbase/dbf_locks.h"
#include "engine/dbase/ndx_file.h"
#include "engine/io/lock_files.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/write_gate.h"

namespace kwt::dbase {

namespace {

// The gate of a rewrite, for a table we hold exclusively.
void CheckRewrite(DbfTable& t) {
  t.CheckWritable();
  CheckNoForeignUse(t.Path());
  CheckFolderWritable(t.Path());
  const TableFamily fam = FindFamily(t.Path());
  CheckFilesWritable(fam.All());
  CheckNoDbaseLocks(fam.All());
}

// Writes `image` into a new temporary file beside `final`; returns it
// released (the swap's journal takes it over).
std::string Stage(const std::string& final, const Bytes& image, std::vector<std::unique_ptr<TempFile>>& temps) {
  // `temps` goes on owning the file after the path is returned; the release happens in Apply's
  // callback.
  temps.push_back(std::make_unique<TempFile>(final));
  TempFile& t = *temps.back();
  t.file().Truncate(0);
  t.file().WriteExact(0, image);
  t.file().Sync();
  return t.path();
}

// The temporary files are released from within ApplyFamilyChange, not before it, so an error
// raised earlier leaves them with their owners.
void Apply(const std::string& path, FamilyChange& change, std::vector<std::unique_ptr<TempFile>>& temps) {
  SyncFolderOf(path);
  ApplyFamilyChange(path, change, [&] {
    for (auto& t : temps) t->Release();
  });
}

}  // namespace

// Kept records move up and get new numbers, and memo contents are copied block by block into a
// fresh file; so memo references and index entries are all made anew.
PackResult PackDbfTable(const std::string& path, const DbfOpenOptions& options) {
  DbfTable t(path, OpenMode::Exclusive, options);
  CheckRewrite(t);
  PackResult res;
  DbfHeader h = t.Header();
  std::unique_ptr<MemoFile> memo;
  std::vector<std::unique_ptr<TempFile>> temps;
  Bytes memoImage;
  uint32_t memoBlock = 0, memoSize = 0;
  if (t.Memo()) {
    memoSize = t.Memo()->BlockSize();
    std::string stem = FilePart(path);
    stem = stem.substr(0, stem.rfind('.'));
    memoImage = MemoFile::NewFileImage(t.Memo()->Kind(), memoSize, stem);
    // The header keeps the old file's bytes but the next-free block.
    Bytes old(std::min<size_t>(memoImage.size(), t.Memo()->file().Size()));
    t.Memo()->file().ReadExact(0, old);
    // The first four bytes stay those of the new image; the rest of the header area comes from the
    // old file.
    if (old.size() > 4) std::copy(old.begin() + 4, old.end(), memoImage.begin() + 4);
    // Rounds up to whole blocks: an image of 1000 bytes with blocks of 512 gives block 2 and is
    // padded to 1024 bytes.
    memoBlock = uint32_t((memoImage.size() + memoSize - 1) / memoSize);
    memoImage.resize(size_t(memoBlock) * memoSize, 0);
  }
  // The new .DBF is built in place: its header (written again with the
  // count at the end), then each record kept, straight from the table.
  std::vector<size_t> memoFields;
  for (size_t i = 0; i < h.fields.size() && t.Memo(); ++i)
    if (IsMemoType(h.fields[i].type, h.flavour)) memoFields.push_back(i);
  Bytes dbf = EncodeDbfHeader(h);
  const size_t headerBytes = dbf.size();
  // The extra byte is for the end marker.
  dbf.reserve(headerBytes + size_t(t.RecordCount()) * h.recordLength + 1);
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    const uint8_t* p = t.Record(r);
    if (DbfTable::Deleted(p)) {
      ++res.removed;
      continue;
    }
    const size_t at = dbf.size();
    dbf.insert(dbf.end(), p, p + h.recordLength);
    for (size_t i : memoFields) {
      uint8_t* rec = dbf.data() + at;
      if (DecodeMemoRef(h, int(i), rec) == 0) continue;
      // Read through the old reference in the copied record, so it must come before EncodeMemoRef
      // overwrites that.
      const std::string content = t.ReadMemo(rec, int(i));
      const Bytes enc = t.Memo()->Encode(content, h.fields[i].type == 'M' ? kMemoText : kMemoPicture);
      EncodeMemoRef(h, int(i), memoBlock, dbf.data() + at);
      memoImage.insert(memoImage.end(), enc.begin(), enc.end());
      // Counts whole blocks: the encoded memo has to fill them exactly, or the next reference
      // would not match where its content is appended.
      memoBlock += uint32_t(enc.size() / memoSize);
    }
    ++res.kept;
  }
  h.recordCount = res.kept;
  StampToday(h);
  {
    // Encoded a second time because the count is known only now; the length is the same, so the
    // records behind it stay in place.
    const Bytes head = EncodeDbfHeader(h);
    std::copy(head.begin(), head.end(), dbf.begin());
  }
  dbf.push_back(kEofMarker);
  // Counts from 0, while record numbers start at 1. If old records 1 and 3 were kept, they are
  // indexed as 1 and 2.
  const auto keptRecord = [&](size_t i) { return dbf.data() + headerBytes + i * h.recordLength; };
  FamilyChange change;
  change.newDb = Stage(t.Path(), dbf, temps);
  if (t.Memo()) {
    // The next-free block: written through the layout's own header form.
    const std::string tmp = Stage(t.MemoPath(), memoImage, temps);
    {
      auto m = MemoFile::Open(tmp, t.Memo()->Kind(), true);
      m->WriteHeader();
      m->file().Sync();
    }
    change.moves.emplace_back(tmp, t.MemoPath());
  }
  if (!t.Indexes().Empty()) {
    // The keys come from the new image, not from the table, whose record numbers no longer apply.
    const auto entries = t.Indexes().ComputeEntries([&](const std::function<void(uint32_t, const uint8_t*)>& each) {
      for (size_t i = 0; i < res.kept; ++i) each(uint32_t(i + 1), keptRecord(i));
    }, res.kept);
    for (auto& [ipath, image] : t.Indexes().Images(entries)) change.moves.emplace_back(Stage(ipath, image, temps), ipath);
  }
  Apply(t.Path(), change, temps);
  t.Close();
  return res;
}

// The .DBF and memo are not part of the change; only index images are swapped in. Deleted records
// are walked too, as they keep their entries.
void ReindexDbfTable(const std::string& path, const DbfOpenOptions& options) {
  DbfTable t(path, OpenMode::Exclusive, options);
  CheckRewrite(t);
  if (t.Indexes().Empty()) return;
  const auto entries = t.Indexes().ComputeEntries([&](const std::function<void(uint32_t, const uint8_t*)>& each) {
    for (uint32_t r = 1; r <= t.RecordCount(); ++r) each(r, t.Record(r));
  }, t.RecordCount());
  std::vector<std::unique_ptr<TempFile>> temps;
  FamilyChange change;
  for (auto& [ipath, image] : t.Indexes().Images(entries)) change.moves.emplace_back(Stage(ipath, image, temps), ipath);
  Apply(t.Path(), change, temps);
  t.Close();
}

void CreateNdxIndex(const std::string& path, const std::string& ndxPath, const std::string& expr, bool unique) {
  if (FileExists(ndxPath)) Fail(dbierr::kInvalidParam, ndxPath, "Die Indexdatei gibt es schon.");
  {
    // The block ends this exclusive open before ReindexDbfTable opens the same table exclusively.
    DbfTable t(path, OpenMode::Exclusive);
    CheckRewrite(t);
    const Expr e = Expr::Parse(expr, t.Header(), t.CodepageNumber());
    IndexDef d;
    d.expr = e.Text();
    d.unique = unique;
    switch (e.ResultType()) {
      case Expr::Type::Char: d.keyType = 'C'; d.keyLength = uint16_t(e.Width()); break;
      case Expr::Type::Num: d.keyType = 'N'; break;
      case Expr::Type::Date: d.keyType = 'D'; break;
      default: Fail(dbierr::kInvalidParam, {}, "Der Indexausdruck »" + expr + "« ergibt einen Wahrheitswert.");
    }
    if (d.keyType == 'C' && (d.keyLength == 0 || d.keyLength > 100))
      Fail(dbierr::kInvalidParam, {}, "Der Indexausdruck »" + expr + "« ergibt Schlüssel von " + std::to_string(d.keyLength) + " Bytes.");
    TempFile f(ndxPath);
    // A valid index without entries, so that the reindexing below can read its definition from the
    // file.
    f.file().WriteExact(0, BuildNdx(NewNdx(d), {}));
    f.Commit(true);
    SyncFolderOf(ndxPath);
    t.Close();
  }
  DbfOpenOptions o;
  o.ndx = {ndxPath};
  ReindexDbfTable(path, o);
}

}  // namespace kwt::dbase
