#include "engine/table_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/errors.h"
#include "engine/family.h"
#include "engine/file_io.h"
#include "engine/primary_index.h"
#include "engine/secondary_index.h"
#include "engine/table.h"
#include "engine/table_header.h"

namespace kwt {

namespace {

void SyncDir(const std::string& path) {
  std::string dir = DirPart(path);
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A temporary file beside `final`, removed unless committed.
class TempFile {
 public:
  explicit TempFile(const std::string& final) : final_(final) {
    path_ = final + ".kwt-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) RaiseEngine(dbierr::kWriteError, "Datei: " + final + "\n" + OsReason(errno));
    ::fchmod(fd, 0666 & ~CurrentUmask());
    ::close(fd);
    file_ = File(path_, File::Mode::ReadWrite);
  }
  ~TempFile() {
    if (!committed_) {
      file_.Close();
      std::remove(path_.c_str());
    }
  }
  File& file() { return file_; }
  const std::string& path() const { return path_; }
  void Commit() {
    file_.Sync();
    file_.Close();
    if (std::rename(path_.c_str(), final_.c_str()) != 0)
      RaiseEngine(dbierr::kWriteError, "Datei: " + final_ + "\n" + OsReason(errno));
    committed_ = true;
  }

 private:
  std::string final_, path_;
  File file_;
  bool committed_ = false;
};

// The packed table's secondary indexes, their entries gathered as the
// records are copied (the block each one goes to is known then) and built
// before the packed file replaces the table (while the system writes it to
// disk), exactly as RebuildSecondaryIndexes would build them from the
// replaced table. When something stands in the way, the gathering stops and
// Build gives nothing: the rebuild after the swap then meets it and reports
// it as it always did.
class PackIndexes {
 public:
  PackIndexes(const Table& src, uint32_t records) {
    try {
      for (const std::string& x : src.SecondaryIndexFiles()) {
        if (!IsXFile(x)) continue;
        const SecondaryIndexDef def = ReadSecondaryIndexDef(src, x);
        xPaths_.push_back(x);
        collectors_.push_back(std::make_unique<SecondaryEntryCollector>(src, def, records));
      }
    } catch (...) {
      Drop();
    }
  }
  // `count` records copied to places first.. of block `blockNo`.
  void Add(const uint8_t* recs, int count, uint16_t blockNo, int first) {
    try {
      for (auto& c : collectors_) c->Add(recs, count, blockNo, first);
    } catch (...) {
      Drop();
    }
  }
  std::vector<IndexImages> Build(const Table& src, const TableHeader& written) {
    std::vector<IndexImages> images;
    try {
      for (size_t i = 0; i < collectors_.size(); ++i) {
        images.push_back(
            BuildSecondaryIndex(src, written, std::move(*collectors_[i]), xPaths_[i], YPathFor(xPaths_[i])));
        collectors_[i].reset();  // its memory goes before the next is sorted
      }
    } catch (...) {
      images.clear();
    }
    return images;
  }

 private:
  void Drop() {
    xPaths_.clear();
    collectors_.clear();
  }
  std::vector<std::string> xPaths_;
  std::vector<std::unique_ptr<SecondaryEntryCollector>> collectors_;
};

}  // namespace

void RegenerateIndexes(Table& t, const PercentFn& progress) {
  if (t.ReadOnly()) RaiseEngine(dbierr::kTableReadOnly, "Datei: " + t.Path());
  if (progress) progress(0);
  t.Flush();
  const bool secondary = !t.SecondaryIndexFiles().empty();
  // The primary index takes the first half of the work when there are
  // secondary indexes, all of it otherwise.
  const int share = secondary ? 50 : 100;
  if (t.KeyFieldCount() > 0) {
    t.RebuildPrimaryIndex([&](int p) {
      if (progress) progress(p * share / 100);
    });
  }
  if (secondary) {
    RebuildSecondaryIndexes(t, [&](int p) {
      if (progress) progress(share == 100 ? p : 50 + p / 2);
    });
  }
  if (progress) progress(100);
}

void PackTableFile(const std::string& path, const PercentFn& progress) {
  Table src(path, OpenMode::Exclusive);
  const bool secondary = !src.SecondaryIndexFiles().empty();
  if (src.ReadOnly()) RaiseEngine(dbierr::kTableReadOnly, "Datei: " + path);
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

  TempFile dbTmp(path);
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

  std::unique_ptr<TempFile> pxTmp;
  if (kw > 0) {
    std::vector<IndexLeaf> leaves;
    for (size_t i = 0; i < counts.size(); ++i) leaves.push_back({firstKeys[i].data(), uint16_t(i + 1), counts[i]});
    const Bytes px = BuildPrimaryIndex(nh, leaves, false, nh.changeCount1);
    pxTmp = std::make_unique<TempFile>(CompanionPath(path, "PX"));
    pxTmp->file().WriteExact(0, px);
  }
  // The records moved to other blocks: the secondary indexes are built anew
  // for the packed table.
  std::vector<IndexImages> images;
  if (indexes) {
    images = indexes->Build(src, nh);
    indexes.reset();
  }
  // The new table replaces the old one in one rename; its index follows.
  dbTmp.Commit();
  if (pxTmp) pxTmp->Commit();
  SyncDir(path);
  // The old .DB, now nameless, is freed when its last descriptor closes;
  // nobody waits for that.
  src.CloseInBackground();
  // Then the secondary indexes (until then the table reads fine; only the
  // indexes lag).
  if (secondary) {
    if (!images.empty()) {
      for (const IndexImages& image : images) {
        // Held open over the rename that replaces them, freed in the background.
        std::vector<File> old;
        for (const std::string* p : {&image.xPath, &image.yPath}) {
          try {
            old.emplace_back(*p, File::Mode::ReadOnly);
          } catch (const std::exception&) {
            // missing or unreadable: nothing to hold
          }
        }
        WriteSecondaryIndex(image);
        for (File& f : old) f.CloseInBackground();
      }
    } else {
      Table packed(path, OpenMode::Exclusive);
      RebuildSecondaryIndexes(packed, {});
      packed.Close();
    }
  }
  if (progress) progress(100);
}

}  // namespace kwt
