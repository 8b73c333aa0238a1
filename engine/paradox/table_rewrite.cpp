#include "engine/paradox/table_rewrite.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/leftovers.h"
#include "engine/paradox/packed_blocks.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/structure_check.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"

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
  // before the swap find little left to do.
  void Add(const std::string& finalPath, std::span<const uint8_t> image) {
    File& f = Add(finalPath).file();
    f.WriteExact(0, image);
    f.StartWriteback(0, image.size());
  }
  // Each file reaches the disk, then all take their places (with `change`'s
  // patches) in one journaled step (family_swap.h): a process killed at any
  // moment leaves the old family or the new one. The files they replace are
  // held open over the swap and let go in the background (freeing a large
  // file can take long on some file systems).
  void CommitAll(const std::string& dbPath, FamilyChange change) {
    for (auto& f : files_) f->file().Sync();
    std::vector<File> old;
    for (auto& f : files_) {
      try {
        old.emplace_back(f->finalPath(), File::Mode::ReadOnly);
      } catch (const EDBEngineError&) {
        // missing or unreadable: nothing to hold
      }
      if (f->finalPath() == dbPath)
        change.newDb = f->path();
      else
        change.moves.emplace_back(f->path(), f->finalPath());
    }
    ApplyFamilyChange(dbPath, change, [&] {
      for (auto& f : files_) f->Release();
    });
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
  t.CheckMayWrite();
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
  // Now the table changes, in one journaled step: the header's counters of
  // the chain, then the indexes (whose change counter is the header's,
  // which stays).
  FamilyChange change;
  if (const auto header = t.HeaderWithCountersRight()) change.dbPatches.push_back({0, *header});
  pending.CommitAll(t.Path(), std::move(change));
  t.Reload();
  if (progress) progress(100);
}

void PackTableFile(const std::string& named, const PercentFn& progress) {
  Table src = OpenWithPassword(named, [&] { return Table(named, OpenMode::Exclusive); });
  // Where the table's files lie (a symbolic link is followed).
  const std::string path = src.Path();
  const bool secondary = !src.SecondaryIndexFiles().empty();
  if (src.ReadOnly()) RaiseEngine(dbierr::kTableReadOnly, "Datei: " + path);
  src.CheckMayWrite();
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
  const int bs = h.BlockSize();
  const int cap = h.RecordsPerBlock();
  const uint32_t total = src.RecordCount();
  const uint32_t blocks = (total + uint32_t(cap) - 1) / uint32_t(cap);
  if (blocks > 0xFFFF) RaiseEngine(dbierr::kTableFull, "Datei: " + path);
  CheckFreeSpace(path, uint64_t(h.headerSize) + uint64_t(blocks) * uint64_t(bs) + SizeOfFiles(IndexFilesOf(src)));

  PendingFiles pending;
  TempFile& dbTmp = pending.Add(path);
  std::unique_ptr<PackIndexes> indexes;
  if (secondary) indexes = std::make_unique<PackIndexes>(src, total);
  const int kw = src.KeyWidth();
  PackedBlockWriter writer(dbTmp.file(), h, kw, src.EncryptionKey(), total,
                           indexes ? PackedBlockWriter::PlacedFn([&](const uint8_t* recs, int count, uint16_t block,
                                                                     int first) { indexes->Add(recs, count, block, first); })
                                   : PackedBlockWriter::PlacedFn());
  // Progress as the records are copied: each percentage that the count of
  // copied records reaches, in order.
  const uint64_t share = secondary ? 80 : 99;
  const uint64_t whole = std::max<uint32_t>(total, 1);
  int lastPercent = 0;
  uint64_t nextReport = (uint64_t(lastPercent + 1) * whole + share - 1) / share;
  auto report = [&] {
    while (progress && nextReport <= writer.Added()) {
      lastPercent = int(nextReport * share / whole);
      progress(lastPercent);
      nextReport = (uint64_t(lastPercent + 1) * whole + share - 1) / share;
    }
  };
  // Whole runs of records: a block's records lie side by side.
  for (int b = 0; b < src.BlockCount(); ++b) {
    const int count = src.BlockRecords(b);
    if (count == 0) continue;
    writer.Add(src.Record({b, 0}), count);
    report();
  }
  writer.Finish();

  const TableHeader nh = writer.WrittenHeader(h);
  PatchCounters(nh, header);
  dbTmp.file().WriteExact(0, header);

  if (kw > 0) {
    const std::vector<IndexLeaf> leaves = writer.Leaves();
    pending.Add(CompanionPath(path, "PX"), BuildPrimaryIndex(nh, leaves, false, nh.changeCount1));
  }
  // The records moved to other blocks: the secondary indexes are built anew
  // for the packed table.
  if (indexes) {
    indexes->Build(src, nh, pending);
    indexes.reset();
  }
  // Now the table changes: the packed .DB and its indexes replace the
  // table's in one journaled step.
  pending.CommitAll(path, {});
  // The old .DB, now nameless, is freed when its last descriptor closes;
  // nobody waits for that.
  src.CloseInBackground();
  if (progress) progress(100);
}

}  // namespace kwt
