#include "engine/table_rewrite.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/errors.h"
#include "engine/family.h"
#include "engine/file_io.h"
#include "engine/passwords.h"
#include "engine/primary_index.h"
#include "engine/secondary_index.h"
#include "engine/structure_check.h"
#include "engine/table.h"
#include "engine/table_crypt.h"
#include "engine/table_header.h"
#include "engine/temp_file.h"

namespace kwt {

namespace {

// Temporary files of a rewrite, all written before the first of them takes
// its place: until CommitAll the table is exactly as it was, and a failure
// (a full disk, an index that cannot be built) leaves nothing behind.
class PendingFiles {
 public:
  TempFile& Add(const std::string& finalPath) {
    files_.push_back(std::make_unique<TempFile>(finalPath));
    return *files_.back();
  }
  // The system starts putting each file on disk at once, so that the syncs
  // before the renames find little left to do.
  void Add(const std::string& finalPath, std::span<const uint8_t> image) {
    File& f = Add(finalPath).file();
    f.WriteExact(0, image);
    f.StartWriteback(0, image.size());
  }
  // Each file reaches the disk, then all take their places in the order
  // they were added, then the folder's entries reach the disk. The files
  // they replace are held open over the renames and let go in the
  // background (freeing a large file can take long on some file systems).
  void CommitAll() {
    for (auto& f : files_) f->file().Sync();
    std::vector<File> old;
    for (auto& f : files_) {
      try {
        old.emplace_back(f->finalPath(), File::Mode::ReadOnly);
      } catch (const EDBEngineError&) {
        // missing or unreadable: nothing to hold
      }
    }
    for (auto& f : files_) f->Commit(false);
    if (!files_.empty()) SyncFolderOf(files_.front()->finalPath());
    for (File& f : old) f.CloseInBackground();
  }

 private:
  std::vector<std::unique_ptr<TempFile>> files_;
};

// Bytes of the existing files that a rewrite replaces (the new ones are
// written beside them first).
uint64_t SizeOfFiles(const std::vector<std::string>& paths) {
  uint64_t n = 0;
  for (const std::string& p : paths) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(p, ec);
    if (!ec) n += uint64_t(size);
  }
  return n;
}

// The index files a regeneration or a pack writes anew.
std::vector<std::string> IndexFilesOf(const Table& t) {
  std::vector<std::string> v = t.SecondaryIndexFiles();
  const std::string px = CompanionPath(t.Path(), "PX");
  if (t.KeyFieldCount() > 0 && FileExists(px)) v.push_back(px);
  return v;
}

// The packed table's secondary indexes, their entries gathered as the
// records are copied (the block each one goes to is known then) and built
// before the packed file replaces the table, exactly as
// RebuildSecondaryIndexes would build them from the packed table.
class PackIndexes {
 public:
  PackIndexes(const Table& src, uint32_t records) {
    for (const std::string& x : src.SecondaryIndexFiles()) {
      if (!IsXFile(x)) continue;
      const SecondaryIndexDef def = ReadSecondaryIndexDef(src, x);
      xPaths_.push_back(x);
      collectors_.push_back(std::make_unique<SecondaryEntryCollector>(src, def, records));
    }
  }
  // `count` records copied to places first.. of block `blockNo`.
  void Add(const uint8_t* recs, int count, uint16_t blockNo, int first) {
    for (auto& c : collectors_) c->Add(recs, count, blockNo, first);
  }
  // Builds each index and writes it to a temporary file.
  void Build(const Table& src, const TableHeader& written, PendingFiles& pending) {
    for (size_t i = 0; i < collectors_.size(); ++i) {
      const IndexImages images =
          BuildSecondaryIndex(src, written, std::move(*collectors_[i]), xPaths_[i], YPathFor(xPaths_[i]));
      collectors_[i].reset();  // its memory goes before the next is sorted
      pending.Add(images.xPath, images.x);
      pending.Add(images.yPath, images.y);
    }
  }

 private:
  std::vector<std::string> xPaths_;
  std::vector<std::unique_ptr<SecondaryEntryCollector>> collectors_;
};

}  // namespace

void RegenerateIndexes(Table& t, const PercentFn& progress) {
  if (t.ReadOnly()) RaiseEngine(dbierr::kTableReadOnly, "Datei: " + t.Path());
  if (!t.Exclusive())
    RaiseEngine(dbierr::kLocked, "Datei: " + t.Path() + " (die Indexe werden nur bei exklusivem Zugriff neu aufgebaut)");
  t.Flush();
  // Everything the rebuild needs, before anything is written.
  RefuseDamagedTable(t, {.blobs = false, .indexes = true});
  RefuseUnknownSortOrder(t, false);
  RemoveStaleTempFiles(t.Path());
  CheckFreeSpace(t.Path(), SizeOfFiles(IndexFilesOf(t)));
  if (progress) progress(0);
  std::vector<std::pair<std::string, SecondaryIndexDef>> defs;
  for (const std::string& x : t.SecondaryIndexFiles())
    if (IsXFile(x)) defs.emplace_back(x, ReadSecondaryIndexDef(t, x));
  // The primary index takes the first half of the work when there are
  // secondary indexes, all of it otherwise.
  const int share = defs.empty() ? 100 : 50;
  PendingFiles pending;
  if (t.KeyFieldCount() > 0) {
    pending.Add(CompanionPath(t.Path(), "PX"), t.PrimaryIndexImage());
    if (progress) progress(share);
  }
  for (size_t i = 0; i < defs.size(); ++i) {
    const std::string& x = defs[i].first;
    const IndexImages images = BuildSecondaryIndex(t, defs[i].second, x, YPathFor(x));
    pending.Add(images.xPath, images.x);
    pending.Add(images.yPath, images.y);
    if (progress) progress(share == 100 ? 99 : 50 + int((i + 1) * 49 / defs.size()));
  }
  // Now the table changes: the header's counters of the chain, then the
  // indexes (whose change counter is the header's, which stays).
  t.PutHeaderCountersRight();
  pending.CommitAll();
  if (progress) progress(100);
}

void PackTableFile(const std::string& path, const PercentFn& progress) {
  Table src = OpenWithPassword(path, [&] { return Table(path, OpenMode::Exclusive); });
  const bool secondary = !src.SecondaryIndexFiles().empty();
  if (src.ReadOnly()) RaiseEngine(dbierr::kTableReadOnly, "Datei: " + path);
  // Everything the pack needs, before anything is written.
  RefuseDamagedTable(src, {.blobs = true, .indexes = true});
  RefuseUnknownSortOrder(src, false);
  RemoveStaleTempFiles(path);
  if (progress) progress(0);

  // The header as stored: every byte we do not manage stays as it is.
  const TableHeader& h = src.Header();
  Bytes header(h.headerSize);
  {
    File f(path, File::Mode::ReadOnly);
    f.ReadExact(0, header);
  }
  const int rs = h.recordSize;
  const int bs = h.BlockSize();
  const int cap = h.RecordsPerBlock();
  const uint32_t total = src.RecordCount();
  const uint32_t blocks = (total + uint32_t(cap) - 1) / uint32_t(cap);
  if (blocks > 0xFFFF) RaiseEngine(dbierr::kTableFull, "Datei: " + path);
  CheckFreeSpace(path, uint64_t(h.headerSize) + uint64_t(blocks) * uint64_t(bs) + SizeOfFiles(IndexFilesOf(src)));

  PendingFiles pending;
  TempFile& dbTmp = pending.Add(path);
  // The packed blocks go out in runs of up to 1 MiB, one write each; the
  // system starts putting each run on disk at once, so that the sync before
  // the swap finds little left to do.
  const size_t runBlocks = std::max<size_t>(1, (size_t(1) << 20) / size_t(bs));
  Bytes run(runBlocks * size_t(bs), 0);
  size_t inRun = 0;  // complete blocks in `run`
  uint16_t runFirst = 1;
  uint32_t done = 0;
  int inBlock = 0;
  uint16_t no = 0;
  std::vector<Bytes> firstKeys;
  std::vector<uint16_t> counts;
  const int kw = src.KeyWidth();
  std::unique_ptr<PackIndexes> indexes;
  if (secondary) indexes = std::make_unique<PackIndexes>(src, total);
  auto writeRun = [&] {
    if (inRun == 0) return;
    const uint64_t at = h.BlockOffset(runFirst);
    const size_t len = inRun * size_t(bs);
    // A protected table's blocks go out encrypted, each with its number.
    if (const uint32_t key = src.EncryptionKey())
      for (size_t i = 0; i < inRun; ++i)
        crypt::EncodeBlock(key, uint32_t(runFirst + i), std::span<uint8_t>(run.data() + i * size_t(bs), size_t(bs)));
    dbTmp.file().WriteExact(at, std::span<const uint8_t>(run.data(), len));
    dbTmp.file().StartWriteback(at, len);
    std::memset(run.data(), 0, size_t(len));
    runFirst = uint16_t(runFirst + inRun);
    inRun = 0;
  };
  auto flushBlock = [&] {
    uint8_t* block = run.data() + inRun * size_t(bs);
    ++no;
    BlockHeader bh{uint16_t(no < blocks ? no + 1 : 0), uint16_t(no - 1), BlockHeader::AddDataSizeFor(inBlock, rs)};
    bh.Encode(block);
    if (kw > 0) firstKeys.emplace_back(block + BlockHeader::kSize, block + BlockHeader::kSize + kw);
    counts.push_back(uint16_t(inBlock));
    inBlock = 0;
    if (++inRun == runBlocks) writeRun();
  };
  // Progress as the records are copied: each percentage that the count of
  // copied records reaches, in order.
  const uint64_t share = secondary ? 80 : 99;
  const uint64_t whole = std::max<uint32_t>(total, 1);
  int lastPercent = 0;
  uint64_t nextReport = (uint64_t(lastPercent + 1) * whole + share - 1) / share;
  auto report = [&] {
    while (progress && nextReport <= done) {
      lastPercent = int(nextReport * share / whole);
      progress(lastPercent);
      nextReport = (uint64_t(lastPercent + 1) * whole + share - 1) / share;
    }
  };
  // Whole runs of records: a block's records lie side by side.
  for (int b = 0; b < src.BlockCount(); ++b) {
    const int count = src.BlockRecords(b);
    if (count == 0) continue;
    const uint8_t* recs = src.Record({b, 0});
    for (int r = 0; r < count;) {
      const int take = std::min(count - r, cap - inBlock);
      if (indexes) indexes->Add(recs + size_t(r) * size_t(rs), take, uint16_t(no + 1), inBlock);
      std::memcpy(run.data() + inRun * size_t(bs) + BlockHeader::kSize + size_t(inBlock) * size_t(rs),
                  recs + size_t(r) * size_t(rs), size_t(take) * size_t(rs));
      inBlock += take;
      r += take;
      done += uint32_t(take);
      if (inBlock == cap) flushBlock();
    }
    report();
  }
  if (inBlock > 0) flushBlock();
  writeRun();

  TableHeader nh = h;
  nh.numRecords = total;
  nh.usedBlocks = nh.fileBlocks = no;
  nh.firstBlock = no ? 1 : 0;
  nh.lastBlock = no;
  nh.firstFreeBlock = 0;
  nh.changeCount1 = uint8_t(h.changeCount1 + 1);
  PatchCounters(nh, header);
  dbTmp.file().WriteExact(0, header);

  if (kw > 0) {
    std::vector<IndexLeaf> leaves;
    for (size_t i = 0; i < counts.size(); ++i) leaves.push_back({firstKeys[i].data(), uint16_t(i + 1), counts[i]});
    pending.Add(CompanionPath(path, "PX"), BuildPrimaryIndex(nh, leaves, false, nh.changeCount1));
  }
  // The records moved to other blocks: the secondary indexes are built anew
  // for the packed table.
  if (indexes) {
    indexes->Build(src, nh, pending);
    indexes.reset();
  }
  // Now the table changes: the packed .DB replaces it in one rename, its
  // indexes follow (until then the table reads fine; only the indexes lag).
  pending.CommitAll();
  // The old .DB, now nameless, is freed when its last descriptor closes;
  // nobody waits for that.
  src.CloseInBackground();
  if (progress) progress(100);
}

}  // namespace kwt
