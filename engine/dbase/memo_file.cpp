/*
 * Picks the layout class for a memo file and does the work the layouts share: turning block
 * numbers into offsets, windowed reads and appends. Read, Problem and BlocksOf all go through the
 * layout's Decode and differ in what they make of a failure. Append takes its place from
 * AppendBlock and moves next_ on; WriteHeader must follow a run of appends to store that position
 * in the file.
 */
#include "engine/dbase/memo_file.h"

#include <algorithm>

#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbt3_memo.h"
#include "engine/dbase/dbt4_memo.h"
#include "engine/dbase/fpt_memo.h"

namespace kwt::dbase {

std::unique_ptr<MemoFile> MemoFile::Open(const std::string& path, MemoKind expected, bool writable) {
  File f(path, writable ? File::Mode::ReadWrite : File::Mode::ReadOnly);
  uint8_t head[32] = {};
  const size_t got = f.ReadSome(0, head);
  if (got < sizeof head) Fail(dbierr::kCorruptBlob, path, "Die Memodatei ist zu kurz für ihren Kopf.");
  if (expected == MemoKind::FoxPro) return FptMemo::Open(std::move(f), head);
  // A dBase III table's .DBT may have dBase IV blocks (some writers mark
  // such tables 0x83): its block 1 starts with the dBase IV signature.
  if (expected == MemoKind::DBase3) {
    uint8_t sig[4] = {};
    // A .DBT too short to give four bytes of block 1 shows no signature and stays dBase III.
    if (f.ReadSome(Dbt3Memo::kBlock, sig) == 4 && Dbt4Memo::IsSignature(sig)) return Dbt4Memo::Open(std::move(f), head);
    return Dbt3Memo::Open(std::move(f), head);
  }
  return Dbt4Memo::Open(std::move(f), head);
}

Bytes MemoFile::NewFileImage(MemoKind kind, uint32_t blockSize, const std::string& dbfStem) {
  switch (kind) {
    case MemoKind::DBase3: return Dbt3Memo::NewHeader();
    case MemoKind::FoxPro: return FptMemo::NewHeader(blockSize);
    default: return Dbt4Memo::NewHeader(blockSize, dbfStem);
  }
}

std::string MemoFile::Read(uint32_t block, const std::string& field) const {
  std::string content, problem;
  uint64_t span = 0;
  // Block 0 is refused before Decode runs, which leaves problem empty, so the message brings its
  // own text.
  if (block == 0 || !Decode(uint64_t(block) * blockSize_, &content, span, problem))
    Fail(dbierr::kCorruptBlob, Path(),
         "Feld " + field + ": Memo in Block " + std::to_string(block) + ": " + (block == 0 ? "Block 0 ist der Kopf." : problem));
  return content;
}

std::string MemoFile::Problem(uint32_t block) const {
  if (block == 0) return "Block 0 ist der Kopf der Memodatei.";
  std::string problem;
  uint64_t span = 0;
  return Decode(uint64_t(block) * blockSize_, nullptr, span, problem) ? std::string() : problem;
}

uint32_t MemoFile::BlocksOf(uint32_t block) const {
  std::string problem;
  uint64_t span = 0;
  if (!Decode(uint64_t(block) * blockSize_, nullptr, span, problem)) {
    const uint64_t size = Size(), at = uint64_t(block) * blockSize_;
    span = size > at ? size - at : 0;
  }
  // Rounds up: 513 bytes in 512-byte blocks take 2. A span of 0, from a block at or past the
  // file's end, still counts as 1.
  return uint32_t(std::max<uint64_t>(1, (span + blockSize_ - 1) / blockSize_));
}

uint64_t MemoFile::Size() const {
  if (size_ == UINT64_MAX) size_ = file_.Size();
  return size_;
}

size_t MemoFile::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  if (offset + out.size() > Size()) size_ = file_.Size();
  if (out.size() > kWindow / 2) return file_.ReadSome(offset, out);
  if (offset < windowAt_ || offset + out.size() > windowAt_ + window_.size()) {
    window_.resize(kWindow);
    windowAt_ = offset;
    window_.resize(file_.ReadSome(offset, window_));
  }
  // Near the file's end the window can hold less than was asked for, so the copy is cut to what is
  // there.
  const size_t avail = offset - windowAt_ < window_.size() ? window_.size() - size_t(offset - windowAt_) : 0;
  const size_t n = std::min(avail, out.size());
  std::copy_n(window_.begin() + long(offset - windowAt_), n, out.begin());
  return n;
}

uint32_t MemoFile::AppendBlock() const {
  if (next_) return next_;
  const uint64_t size = file_.Size();
  size_ = size;
  const uint64_t inFile = (size + blockSize_ - 1) / blockSize_;
  // Keeps memos out of the header when blocks are smaller than it: with 64-byte blocks and a
  // 512-byte header the first usable block is 8.
  const uint64_t first = std::max<uint64_t>(1, (Dbt3Memo::kBlock + blockSize_ - 1) / blockSize_);
  return uint32_t(std::max({uint64_t(headerNext_), inFile, first}));
}

uint32_t MemoFile::Append(std::string_view data, uint32_t type) {
  const uint32_t at = AppendBlock();
  const Bytes image = Encode(data, type);
  const uint64_t blocks = (image.size() + blockSize_ - 1) / blockSize_;
  // Checked before the write, so a full file stays unchanged and next_ fits in 32 bits.
  if (uint64_t(at) + blocks > UINT32_MAX)
    Fail(dbierr::kTableFull, Path(), "Die Memodatei ist voll.");
  file_.WriteExact(uint64_t(at) * blockSize_, image);
  next_ = uint32_t(at + blocks);
  // The file has changed, so the cached size and window are dropped and the next read asks again.
  size_ = UINT64_MAX;
  window_.clear();
  return at;
}

void MemoFile::WriteHeader() {
  const uint32_t next = AppendBlock();
  Bytes head(HeaderSpan());
  // Read back first so that bytes EncodeHeader leaves alone keep their values.
  file_.ReadExact(0, head);
  EncodeHeader(next, head.data());
  file_.WriteExact(0, head);
  headerNext_ = next;
}

}  // namespace kwt::dbase
