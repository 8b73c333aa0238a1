#include "tutil/salvage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/table_crypt.h"
#include "tutil/blob_map.h"
#include "tutil/value_check.h"

namespace kwt::tutil {

namespace {

// The file is read in windows of this many bytes.
constexpr size_t kWindow = size_t(1) << 20;
// The records found are kept in chunks from one window's size up to this.
constexpr size_t kMaxChunk = size_t(64) << 20;

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Why the BLOB of field `f` in `rec` cannot be read ("" when it can, or
// when the field is blank or holds it in its leader).
std::string BlobProblem(const FieldDesc& f, const uint8_t* rec, const BlobMap* blobs, const std::string& noBlobs) {
  BlobRef ref;
  try {
    ref = DecodeBlobRef(f, rec);
  } catch (const EDBEngineError&) {
    return "BLOB-Verweis nicht lesbar";
  }
  if (ref.length == 0) return {};
  if (ref.offsetAndIndex == 0 && ref.length <= uint32_t(f.width - kBlobTrailer)) return {};
  if (!blobs) return noBlobs;
  BlobPlace place;
  return blobs->Check(ref, place);
}

// Blocks of the file by number, read a window at a time (and decrypted with
// `key` when the table is protected); the last block may be cut short by the
// end of the file (the rest reads as zeros).
class Blocks {
 public:
  Blocks(const File& f, uint64_t size, uint64_t headerSize, size_t blockSize, uint32_t key)
      : f_(f), size_(size), headerSize_(headerSize), bs_(blockSize), key_(key) {
    count_ = size > headerSize ? uint32_t(std::min<uint64_t>((size - headerSize + bs_ - 1) / bs_, 0xFFFF)) : 0;
  }
  uint32_t Count() const { return count_; }
  // Bytes of block `no` (1..Count()) present in the file.
  size_t Present(uint32_t no) const {
    const uint64_t at = Offset(no);
    return size_t(std::min<uint64_t>(bs_, size_ - at));
  }
  const uint8_t* Get(uint32_t no) {
    const uint64_t at = Offset(no);
    if (buf_.empty() || at < from_ || at + bs_ > from_ + buf_.size()) {
      const size_t want = std::max(kWindow / bs_, size_t(1)) * bs_;
      buf_.resize(want);
      const size_t got = f_.ReadSome(at, buf_);
      std::fill(buf_.begin() + long(got), buf_.end(), 0);
      from_ = at;
      if (key_ != 0)
        for (size_t k = 0; k * bs_ < got; ++k)
          crypt::DecodeBlock(key_, no + uint32_t(k), std::span<uint8_t>(buf_.data() + k * bs_, bs_));
    }
    return buf_.data() + (at - from_);
  }

 private:
  uint64_t Offset(uint32_t no) const { return headerSize_ + uint64_t(no - 1) * bs_; }
  const File& f_;
  uint64_t size_, headerSize_;
  size_t bs_;
  uint32_t key_;
  uint32_t count_ = 0;
  Bytes buf_;
  uint64_t from_ = 0;
};

// Whether the 6-byte header of a block can be a data block's, and its
// record count. Its links are not judged: in a file cut short they point
// past the end, and the chain is followed elsewhere.
bool Plausible(const uint8_t* b, int rs, int capacity, int& count) {
  const BlockHeader h = BlockHeader::Decode(b);
  if (h.addDataSize < -rs || (h.addDataSize + rs) % rs != 0) return false;
  count = h.RecordCount(rs);
  return count <= capacity;
}

// Checks every field of `rec`; a record with an unreadable field gets its
// RecordProblem in `out`.
void CheckRecord(const TableHeader& h, FoundRecord& r, const BlobMap* blobs, const std::string& noBlobs, Salvage& out) {
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const FieldDesc& f = h.fields[i];
    std::string why;
    bool value = false;
    if (IsBlobType(f.type)) {
      why = BlobProblem(f, r.data, blobs, noBlobs);
    } else if (HasValueCheck(f.type)) {
      ValueJudgement j = JudgeValue(f, r.data);
      if (j.judgement == Judgement::kDamaged) {
        why = std::move(j.text);
        value = true;
      }
    }
    if (why.empty()) continue;
    if (r.problem < 0) {
      r.problem = int32_t(out.problems.size());
      RecordProblem p;
      p.unreadable.assign(h.fields.size(), false);
      p.why.assign(h.fields.size(), std::string());
      p.text = "Feld " + std::to_string(i + 1) + ": " + why;
      out.problems.push_back(std::move(p));
    }
    RecordProblem& p = out.problems[size_t(r.problem)];
    p.unreadable[i] = true;
    p.why[i] = std::move(why);
    p.valuesDamaged |= value;
  }
}

}  // namespace

const uint8_t* Salvage::Keep(const uint8_t* p, size_t n) {
  if (chunks_.empty() || used_ + n > chunks_.back().size()) {
    const size_t next = chunks_.empty() ? kWindow : std::min(chunks_.back().size() * 2, kMaxChunk);
    chunks_.emplace_back(std::max(next, n));
    used_ = 0;
  }
  uint8_t* at = chunks_.back().data() + used_;
  std::memcpy(at, p, n);
  used_ += n;
  return at;
}

Salvage SalvageRecords(const std::string& dbPath, const TableHeader& structure, const BlobMap* blobs,
                       const std::string& noBlobs, bool trustChain, const std::function<void(int)>& progress) {
  Salvage out;
  File f(dbPath, File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  const int rs = structure.recordSize;
  if (rs <= 0) RaiseEngine(dbierr::kCorruptHeader, "Datei: " + dbPath + " (Satzlänge 0)");

  // The file's own header, when it decodes to the structure's record size,
  // tells where the blocks are and which are chained or free.
  TableHeader own;
  bool ownOk = false;
  {
    Bytes head(size_t(std::min<uint64_t>(size, 0x10000)), 0);
    f.ReadSome(0, head);
    try {
      own = DecodeHeader(head, size, dbPath);
      ownOk = own.IsDataFile() && own.recordSize == structure.recordSize;
    } catch (const EDBEngineError&) {
    }
  }
  // Where the blocks lie is the structure's business (the caller found the
  // layout under which they link up); the file's own header names the
  // chain's first block and the free list.
  const TableHeader& layout = structure;
  const size_t bs = size_t(layout.BlockSize());
  const int capacity = int((bs - BlockHeader::kSize) / size_t(rs));
  if (capacity <= 0) RaiseEngine(dbierr::kCorruptHeader, "Datei: " + dbPath + " (Satzlänge passt nicht in einen Block)");
  Blocks blocks(f, size, layout.headerSize, bs, ownOk && own.EncryptionKey() ? own.EncryptionKey() : structure.EncryptionKey());
  const uint32_t n = blocks.Count();
  if (ownOk) out.records.reserve(std::min<size_t>(own.numRecords, size_t(n) * size_t(capacity)));
  std::vector<uint8_t> role(size_t(n) + 1, 0);  // 1 chain, 2 free, 3 seen as garbage
  uint32_t walked = 0;
  auto report = [&] {
    if (progress && n > 0 && ++walked % 256 == 0) progress(int(uint64_t(walked) * 100 / (uint64_t(n) + 1)));
  };

  // Records of block `no` with `count` records.
  auto take = [&](uint32_t no, int count, bool inChain) {
    const size_t present = blocks.Present(no);
    // Records cut off by the end of the file are left out.
    const size_t whole = present > BlockHeader::kSize ? (present - BlockHeader::kSize) / size_t(rs) : 0;
    const int kept = int(std::min<size_t>(size_t(count), whole));
    if (kept == 0) return;
    const uint8_t* recs = out.Keep(blocks.Get(no) + BlockHeader::kSize, size_t(kept) * size_t(rs));
    for (int i = 0; i < kept; ++i) {
      FoundRecord r;
      r.data = recs + size_t(i) * size_t(rs);
      r.block = no;
      r.place = uint32_t(i);
      r.inChain = inChain;
      if (!inChain || !trustChain) CheckRecord(structure, r, blobs, noBlobs, out);
      out.records.push_back(r);
    }
  };

  if (ownOk) {
    // The chain as far as it goes: it ends at a block past the end, a block
    // seen before, a block whose header is no data block's, or a block of
    // zeros (unless it is the table's one block of one blank record).
    for (uint32_t no = own.firstBlock; no != 0 && no <= n && role[no] == 0;) {
      const uint8_t* b = blocks.Get(no);
      int count = 0;
      const bool zero = AllZero(b, blocks.Present(no));
      const bool onlyBlock = own.firstBlock == no && own.numRecords == 1 && own.usedBlocks == 1;
      if (!Plausible(b, rs, capacity, count) || (zero && !onlyBlock)) {
        role[no] = 3;
        ++out.garbageBlocks;
        break;
      }
      role[no] = 1;
      const uint16_t next = BlockHeader::Decode(b).next;
      if (count > 0) ++out.chainBlocks;
      take(no, count, true);
      report();
      no = next;
    }
    // The free list: its blocks' records are deleted ones.
    for (uint32_t no = own.firstFreeBlock; no != 0 && no <= n && role[no] == 0;) {
      role[no] = 2;
      ++out.freeBlocks;
      no = getLE16(blocks.Get(no));
    }
  }
  // Every other block that looks like a data block.
  for (uint32_t no = 1; no <= n; ++no) {
    if (role[no] != 0) continue;
    const uint8_t* b = blocks.Get(no);
    int count = 0;
    if (!Plausible(b, rs, capacity, count) || AllZero(b, blocks.Present(no))) {
      ++out.garbageBlocks;
      continue;
    }
    if (count > 0) {
      ++out.lostBlocks;
      take(no, count, false);
    }
    report();
  }
  if (progress) progress(100);
  return out;
}

}  // namespace kwt::tutil
