#include "engine/table_rewrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
  Bytes block(size_t(bs), 0);
  uint32_t done = 0;
  int inBlock = 0;
  uint16_t no = 0;
  int lastPercent = 0;
  std::vector<Bytes> firstKeys;
  std::vector<uint16_t> counts;
  const int kw = src.KeyWidth();
  auto flushBlock = [&] {
    ++no;
    BlockHeader bh{uint16_t(no < blocks ? no + 1 : 0), uint16_t(no - 1), BlockHeader::AddDataSizeFor(inBlock, rs)};
    bh.Encode(block.data());
    dbTmp.file().WriteExact(h.BlockOffset(no), block);
    if (kw > 0) firstKeys.emplace_back(block.begin() + BlockHeader::kSize, block.begin() + BlockHeader::kSize + kw);
    counts.push_back(uint16_t(inBlock));
    std::fill(block.begin(), block.end(), 0);
    inBlock = 0;
  };
  for (int b = 0; b < src.BlockCount(); ++b) {
    for (int r = 0; r < src.BlockRecords(b); ++r) {
      const uint8_t* rec = src.Record({b, r});
      std::memcpy(block.data() + BlockHeader::kSize + size_t(inBlock) * size_t(rs), rec, size_t(rs));
      ++inBlock;
      ++done;
      if (inBlock == cap) flushBlock();
      const int pct = int(uint64_t(done) * (secondary ? 80 : 99) / std::max<uint32_t>(total, 1));
      if (progress && pct != lastPercent) {
        lastPercent = pct;
        progress(pct);
      }
    }
  }
  if (inBlock > 0) flushBlock();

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
  // The new table replaces the old one in one rename; its index follows.
  dbTmp.Commit();
  if (pxTmp) pxTmp->Commit();
  SyncDir(path);
  src.Close();
  // The records moved to other blocks: the secondary indexes are built anew
  // from the packed table (until then the table reads fine; only the
  // indexes lag).
  if (secondary) {
    Table packed(path, OpenMode::Exclusive);
    RebuildSecondaryIndexes(packed, {});
    packed.Close();
  }
  if (progress) progress(100);
}

}  // namespace kwt
