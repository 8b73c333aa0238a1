#include "tutil/block_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"
#include "tutil/file_window.h"

namespace kwt::tutil {

namespace {

constexpr uint32_t kSampled = 512;  // blocks looked at per layout
constexpr size_t kWindow = size_t(1) << 20;
constexpr uint32_t kBlockSizes[] = {1024, 2048, 3072, 4096, 8192, 16384, 32768};
constexpr uint32_t kMaxHeader = 0x10000;
constexpr uint32_t kMaxBlocks = 0xFFFF;
// The stored layout stands when this share of the blocks that hold
// anything link up (a few blocks of a damaged chain do not).
constexpr uint32_t kSoundPercent = 90;
// Blocks that must link up before another layout than the stored one is
// taken.
constexpr uint32_t kConvincingBlocks = 2;
// Level 3 headers end near where their contents end: this many bytes either side are tried.
constexpr uint32_t kContentSlack = 16;

struct Score {
  uint32_t used = 0;    // blocks that hold anything
  uint32_t linked = 0;  // of them, data blocks linked both ways
};

Score Judge(const File& f, uint64_t size, int rs, BlockLayout l, uint32_t key) {
  Score s;
  if (rs <= 0 || l.blockSize <= uint32_t(BlockHeader::kSize) || size <= l.headerSize) return s;
  const uint64_t blocks = std::min<uint64_t>((size - l.headerSize + l.blockSize - 1) / l.blockSize, kMaxBlocks);
  const uint32_t look = uint32_t(std::min<uint64_t>(blocks, kSampled));
  const int capacity = int((l.blockSize - BlockHeader::kSize) / uint32_t(rs));
  std::vector<BlockHeader> heads(size_t(look) + 1);
  std::vector<uint8_t> state(size_t(look) + 1, 0);  // 0 empty, 1 implausible, 2 a data block's head
  FileWindow w(f, size, kWindow);
  std::array<uint8_t, crypt::kChunk> buf;
  for (uint32_t b = 1; b <= look; ++b) {
    const uint64_t at = l.headerSize + uint64_t(b - 1) * l.blockSize;
    const size_t n = size_t(std::min<uint64_t>(crypt::kChunk, size - at));
    const uint8_t* p = w.At(at, n);
    if (!p) break;
    buf.fill(0);
    std::memcpy(buf.data(), p, n);
    if (key != 0) crypt::DecodeBlock(key, b, buf);
    if (std::all_of(buf.begin(), buf.begin() + long(n), [](uint8_t c) { return c == 0; })) continue;
    const BlockHeader h = BlockHeader::Decode(buf.data());
    heads[b] = h;
    const bool plausible = h.addDataSize >= -rs && (h.addDataSize + rs) % rs == 0 && h.RecordCount(rs) <= capacity;
    state[b] = plausible ? 2 : 1;
  }
  uint32_t loose = 0;  // plausible blocks that link nowhere
  for (uint32_t b = 1; b <= look; ++b) {
    if (state[b] == 0) continue;
    ++s.used;
    if (state[b] != 2) continue;
    const BlockHeader& h = heads[b];
    // A link holds when the other block links back (or lies beyond the
    // blocks looked at); a block links up when both of its links hold and
    // one of them was seen to (bytes of records read as a block's head
    // often hold zeros, which would link nowhere and contradict nothing).
    const auto holds = [&](uint16_t other, bool forward) {
      if (other == 0) return true;
      if (other > blocks) return false;
      if (other > look) return true;
      return state[other] == 2 && (forward ? heads[other].prev : heads[other].next) == b;
    };
    const bool seen = (h.next != 0 && h.next <= look) || (h.prev != 0 && h.prev <= look);
    if (!holds(h.next, true) || !holds(h.prev, false)) continue;
    if (seen || h.next > look || h.prev > look)
      ++s.linked;
    else
      ++loose;
  }
  // A table of one block: its block links nowhere.
  if (s.used == 1 && loose == 1) s.linked = 1;
  return s;
}

bool Better(const Score& a, const Score& b) { return a.linked > b.linked; }

}  // namespace

BlockLayout FindBlockLayout(const File& f, uint64_t size, int recordSize, BlockLayout stored, uint32_t key,
                            bool alignedHeader, uint32_t contentSize) {
  const bool storedAligned = !alignedHeader || stored.headerSize % hdr::kHeaderAlign == 0;
  const Score own = storedAligned ? Judge(f, size, recordSize, stored, key) : Score{};
  if (storedAligned && (own.used == 0 || uint64_t(own.linked) * 100 >= uint64_t(own.used) * kSoundPercent))
    return stored;
  BlockLayout best = stored;
  Score bestScore = own;
  std::vector<uint32_t> headers;
  if (storedAligned) headers.push_back(stored.headerSize);
  if (!alignedHeader)
    for (uint32_t h = contentSize > kContentSlack ? contentSize - kContentSlack : 1; h <= contentSize + kContentSlack; ++h)
      if (h != stored.headerSize && h >= uint32_t(hdr::kCommonEnd)) headers.push_back(h);
  for (uint32_t h = hdr::kHeaderAlign; h < kMaxHeader && h < size; h += hdr::kHeaderAlign)
    if (h != stored.headerSize) headers.push_back(h);
  // (Without an aligned stored header, the first aligned one with the
  // stored block size is the start.)
  bool first = !storedAligned;
  for (uint32_t h : headers)
    for (uint32_t bs : kBlockSizes) {
      const BlockLayout l{h, bs};
      if (l == stored) continue;
      const Score s = Judge(f, size, recordSize, l, key);
      if (first && bs == stored.blockSize) {
        first = false;
        best = l;
        bestScore = s;
      } else if (Better(s, bestScore)) {
        best = l;
        bestScore = s;
      }
    }
  // Another layout wins only where its blocks link up convincingly: a
  // damaged table of few blocks links up badly at its own layout, and
  // bytes of records read as heads now and then link by chance.
  const bool convincing = bestScore.linked >= kConvincingBlocks &&
                          uint64_t(bestScore.linked) * 100 >= uint64_t(bestScore.used) * kSoundPercent;
  return storedAligned && !convincing ? stored : best;
}

}  // namespace kwt::tutil
