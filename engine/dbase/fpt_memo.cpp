/*
 * Reads and writes the blocks of a FoxPro memo file. Open takes the block size and next free block
 * from the header, Encode builds a padded block run for one memo, and Decode checks a memo at a
 * byte position and optionally fetches its content. Numbers in the file are big-endian.
 */
#include "engine/dbase/fpt_memo.h"

#include <cstring>

#include "engine/dbase/dbf_error.h"

namespace kwt::dbase {

std::unique_ptr<MemoFile> FptMemo::Open(File f, const uint8_t* head) {
  uint32_t bs = getBE16(head + kBlockSizeOffset);
  if (bs == 0) bs = 1;
  return std::unique_ptr<MemoFile>(new FptMemo(std::move(f), bs, getBE32(head)));
}

Bytes FptMemo::NewHeader(uint32_t blockSize) {
  if (blockSize == 0 || blockSize > 0xFFFF) blockSize = kDefaultBlock;
  Bytes b(kHeader, 0);
  // The first free block is the header's size rounded up to blocks: 512 / 64 gives 8.
  putBE32(b.data(), uint32_t((kHeader + blockSize - 1) / blockSize));
  putBE16(b.data() + kBlockSizeOffset, uint16_t(blockSize));
  return b;
}

Bytes FptMemo::Encode(std::string_view data, uint32_t type) const {
  if (data.size() > UINT32_MAX - kBlockHead) Fail(dbierr::kInvalidValue, Path(), "Das Memo ist zu groß.");
  Bytes b(kBlockHead + data.size());
  putBE32(b.data(), type);
  putBE32(b.data() + 4, uint32_t(data.size()));
  std::memcpy(b.data() + kBlockHead, data.data(), data.size());
  // Pads to whole blocks so the next memo starts on a boundary: 100 bytes of data plus 8 of head
  // fill two 64-byte blocks, 128 bytes.
  b.resize((b.size() + blockSize_ - 1) / blockSize_ * blockSize_, 0);
  return b;
}

bool FptMemo::Decode(uint64_t at, std::string* content, uint64_t& span, std::string& problem) const {
  if (at < kHeader) {
    problem = "Der Block liegt im Kopf der Memodatei.";
    return false;
  }
  if (at + kBlockHead > SizeAtLeast(at + kBlockHead)) {
    problem = "Der Block liegt hinter dem Ende der Memodatei.";
    return false;
  }
  uint8_t head[kBlockHead];
  if (ReadAt(at, head) < sizeof head) {
    problem = "Der Block liegt hinter dem Ende der Memodatei.";
    return false;
  }
  const uint32_t type = getBE32(head), len = getBE32(head + 4);
  if (type > kMaxType) {
    problem = "Der Block ist kein Memoanfang (Typ " + std::to_string(type) + ").";
    return false;
  }
  // Tested before the resize below, so a damaged length cannot request up to 4 GB of memory.
  if (at + kBlockHead + len > SizeAtLeast(at + kBlockHead + len)) {
    problem = "Das Memo (" + std::to_string(len) + " Bytes) reicht über das Ende der Memodatei.";
    return false;
  }
  // Head and data without the block padding; set even when the caller passes no content.
  span = kBlockHead + uint64_t(len);
  if (content) {
    content->resize(len);
    const std::span<uint8_t> dst(reinterpret_cast<uint8_t*>(content->data()), content->size());
    if (ReadAt(at + kBlockHead, dst) < dst.size()) {
      problem = "Das Memo reicht über das Ende der Memodatei.";
      return false;
    }
  }
  return true;
}

void FptMemo::EncodeHeader(uint32_t nextFree, uint8_t* header) const { putBE32(header, nextFree); }

}  // namespace kwt::dbase
