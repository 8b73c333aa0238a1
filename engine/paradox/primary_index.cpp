/*
 * Builds the file image of a B-tree index from the bottom up and reads the lowest level of one
 * back. BuildPrimaryIndex prepares a header with the table's key fields for BuildBTree, which
 * packs the leaves into index blocks, makes one entry per block for the level above and repeats
 * until a single root is left; then it links the blocks, completes the header and encrypts.
 * ReadIndexLeaves goes the other way, from the root down. Both rely on the same entry layout: the
 * key bytes, then three words.
 */
#include "engine/paradox/primary_index.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/table_crypt.h"

namespace kwt {

namespace {

// Flipping the sign bit makes the big-endian bytes sort in numeric order: -1 becomes 7F FF, 0
// becomes 80 00 and 300 (0x012C) becomes 81 2C.
void PutWord(uint8_t* p, int v) { putBE16(p, uint16_t(uint16_t(v) ^ 0x8000)); }
int GetWord(const uint8_t* p) { return int16_t(getBE16(p) ^ 0x8000); }

struct Level {
  std::vector<Bytes> blocks;  // entries of each index block, concatenated
  std::vector<uint16_t> numbers;
};

}  // namespace

Bytes BuildPrimaryIndex(const TableHeader& db, std::span<const IndexLeaf> leaves, bool hasEmptyBlock,
                        uint8_t changeCount) {
  TableHeader px;
  px.fileType = FileType::PrimaryIndex;
  px.maxTableSize = db.maxTableSize;
  px.fileVersionId = db.fileVersionId;
  px.sortOrder = db.sortOrder;
  px.tableName = db.tableName;
  px.indexChangeCount = changeCount;
  px.autoInc = 1;
  // The index of a protected table is protected with the table's key.
  px.encryption1 = db.EncryptionKey();
  for (int i = 0; i < db.primaryKeyFields; ++i) px.fields.push_back(db.fields[size_t(i)]);
  return BuildBTree(std::move(px), leaves, hasEmptyBlock, "den Primärindex");
}

Bytes BuildBTree(TableHeader px, std::span<const IndexLeaf> leaves, bool hasEmptyBlock, const std::string& what) {
  int keyWidth = 0;
  for (const FieldDesc& f : px.fields) keyWidth += f.width;
  const int entry = keyWidth + 6;
  const int blockSize = px.BlockSize();
  const int capacity = (blockSize - BlockHeader::kSize) / entry;
  // With one entry per block a level would be as long as the one below it and the loop would never
  // reach a root.
  if (capacity < 2) RaiseEngine(dbierr::kRecordTooBig, "Schlüssel zu lang für " + what);
  // One place stays free in each block, except at capacity 2, where that would leave a single
  // entry per block.
  const int perBlock = capacity > 2 ? capacity - 1 : capacity;

  // Entries of the current level as (key, child, count).
  struct E {
    const uint8_t* key;
    int child;
    int count;
  };
  std::vector<E> cur;
  cur.reserve(leaves.size());
  for (const IndexLeaf& l : leaves) cur.push_back({l.key, l.block, l.count});

  std::vector<Bytes> blocks;  // index blocks in number order (1-based)
  int levels = 0;
  uint32_t entries = 0;
  if (cur.empty()) {
    // The empty block counts as no level: `levels` stays 0, and ReadIndexLeaves returns no entries
    // for such a file.
    if (hasEmptyBlock) {
      Bytes b(size_t(blockSize), 0);
      BlockHeader{0, 0, int16_t(-entry)}.Encode(b.data());
      blocks.push_back(std::move(b));
    }
  } else {
    // Each pass writes one level. With perBlock 2, five leaves give blocks 1-3 (2, 2 and 1
    // entries), their three entries give blocks 4-5, and those two give block 6, the root: 3
    // levels and 5 + 3 + 2 = 10 entries.
    while (true) {
      ++levels;
      std::vector<E> up;
      for (size_t i = 0; i < cur.size(); i += size_t(perBlock)) {
        const size_t n = std::min(cur.size() - i, size_t(perBlock));
        Bytes b(size_t(blockSize), 0);
        int sum = 0;
        for (size_t j = 0; j < n; ++j) {
          const E& e = cur[i + j];
          // The words are signed: 32,768 would read back as -32,768. The limit holds for data
          // block numbers and index block numbers alike.
          if (e.child > kMaxIndexWord || e.count > kMaxIndexWord)
            RaiseEngine(dbierr::kTableFull, "Zu viele Blöcke für " + what);
          uint8_t* q = b.data() + BlockHeader::kSize + j * size_t(entry);
          std::memcpy(q, e.key, size_t(keyWidth));
          PutWord(q + keyWidth, e.child);
          PutWord(q + keyWidth + 2, e.count);
          PutWord(q + keyWidth + 4, 0);
          sum += e.count;
        }
        BlockHeader{0, 0, BlockHeader::AddDataSizeFor(int(n), entry)}.Encode(b.data());
        entries += uint32_t(n);
        const int no = int(blocks.size()) + 1;
        blocks.push_back(std::move(b));
        // The key is taken from the buffer now owned by `blocks`, since `b` has been moved from.
        // The count is capped, not refused: 100 children of 400 records are entered as 32,767.
        up.push_back({blocks.back().data() + BlockHeader::kSize, no, std::min(sum, kMaxIndexWord)});
      }
      if (up.size() == 1) break;
      // The keys of `up` point into the buffers of `blocks`, which moving the
      // vectors around does not relocate.
      cur = std::move(up);
    }
  }
  const size_t n = blocks.size();
  if (n > 0xFFFF) RaiseEngine(dbierr::kTableFull, "Zu viele Blöcke für " + what);
  // Sets the chain links left at 0 until the number of blocks was known. Of three blocks, the
  // first gets next 2 and previous 0, the second 3 and 1, the last 0 and 2.
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = blocks[i].data();
    putLE16(p, uint16_t(i + 1 < n ? i + 2 : 0));
    putLE16(p + 2, uint16_t(i));
  }
  px.numRecords = entries;
  px.usedBlocks = px.fileBlocks = uint16_t(n);
  px.firstBlock = n ? 1 : 0;
  px.lastBlock = uint16_t(n);
  // The top level is written last, so the root is the block with the highest number.
  px.indexRoot = n ? uint16_t(n) : 1;
  px.numIndexLevels = uint8_t(levels);
  Bytes image = BuildHeader(px);
  for (const Bytes& b : blocks) image.insert(image.end(), b.begin(), b.end());
  // Has to come last: the links and the header must be complete before the image is encrypted.
  if (const uint32_t key = px.EncryptionKey()) crypt::EncodeFileImage(key, px, image);
  return image;
}

std::vector<IndexEntry> ReadIndexLeaves(const std::string& path) {
  File f(path, File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  Bytes head(size_t(std::min<uint64_t>(size, 0x10000)));
  f.ReadExact(0, head);
  const TableHeader h = DecodeHeader(head, size, path);
  if (!h.IsBTree()) RaiseEngine(dbierr::kCorruptIndex, "Datei: " + path);
  const int entry = h.recordSize;
  const int keyWidth = entry - 6;
  std::vector<IndexEntry> out;
  if (h.numIndexLevels == 0) return out;
  // Every block of the tree has one parent: a block reached twice (a child
  // pointer back up the tree or to itself) means a broken index, and
  // refusing it bounds the work by the number of blocks.
  std::vector<uint8_t> visited(size_t(h.fileBlocks) + 1, 0);
  auto readBlock = [&](int no, Bytes& b) {
    if (no < 1 || no > h.fileBlocks || visited[size_t(no)])
      RaiseEngine(dbierr::kCorruptIndex, "Datei: " + path);
    visited[size_t(no)] = 1;
    // Zeroing first keeps entries of the block read before out of `b` when ReadSome delivers less
    // than a block.
    b.assign(size_t(h.BlockSize()), 0);
    f.ReadSome(h.BlockOffset(uint16_t(no)), b);
    if (const uint32_t key = h.EncryptionKey()) crypt::DecodeBlock(key, uint32_t(no), b);
  };
  // Descend level by level from the root.
  std::vector<int> current{h.indexRoot};
  Bytes b;
  for (int level = h.numIndexLevels; level >= 1; --level) {
    std::vector<int> next;
    for (int no : current) {
      readBlock(no, b);
      const BlockHeader bh = BlockHeader::Decode(b.data());
      const int count = bh.RecordCount(entry);
      // The count comes from the file, so it is checked before entries are read out of `b`.
      if (BlockHeader::kSize + count * entry > h.BlockSize())
        RaiseEngine(dbierr::kCorruptIndex, "Datei: " + path);
      for (int i = 0; i < count; ++i) {
        const uint8_t* q = b.data() + BlockHeader::kSize + i * entry;
        if (level == 1) {
          out.push_back({std::string(reinterpret_cast<const char*>(q), size_t(keyWidth)),
                         GetWord(q + keyWidth), GetWord(q + keyWidth + 2)});
        } else {
          // Children are appended from left to right, which keeps the next level, and in the end
          // the leaves, in key order. A negative or zero number is refused by readBlock.
          next.push_back(GetWord(q + keyWidth));
        }
      }
      if (out.size() > 10'000'000 || next.size() > 10'000'000)
        RaiseEngine(dbierr::kCorruptIndex, "Datei: " + path);
    }
    current = std::move(next);
  }
  return out;
}

}  // namespace kwt
