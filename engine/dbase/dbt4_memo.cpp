/*
 * Lays out and reads back memos that carry their own length, so content may hold any byte. Encode
 * writes signature, length and data padded to whole blocks; Decode checks each of these against
 * the file before it returns content. The block size comes from the file's header in Open and is
 * fixed for the object.
 */
#include "engine/dbase/dbt4_memo.h"

#include <algorithm>
#include <cstring>

#include "engine/ascii.h"
#include "engine/dbase/dbf_error.h"

namespace kwt::dbase {

namespace {
constexpr uint8_t kHeaderMark[2] = {0x02, 0x01};  // bytes 18-19 of every header seen
constexpr size_t kHeaderMarkOffset = 18;
}  // namespace

std::unique_ptr<MemoFile> Dbt4Memo::Open(File f, const uint8_t* head) {
  uint32_t bs = getLE16(head + kBlockSizeOffset);
  // A size of 0 or one like 1000 falls back to 512; 1024 is taken as it is.
  if (bs == 0 || bs % kDefaultBlock != 0) bs = kDefaultBlock;
  return std::unique_ptr<MemoFile>(new Dbt4Memo(std::move(f), bs, getLE32(head)));
}

Bytes Dbt4Memo::NewHeader(uint32_t blockSize, const std::string& dbfStem) {
  // 0xFE00 is the largest multiple of 512 that fits the 16-bit size field.
  if (blockSize == 0 || blockSize % kDefaultBlock != 0 || blockSize > 0xFE00) blockSize = kDefaultBlock;
  Bytes b(blockSize, 0);
  putLE32(b.data(), 1);
  for (size_t i = 0; i < kNameBytes && i < dbfStem.size(); ++i)
    b[kNameOffset + i] = uint8_t(AsciiUpper(dbfStem[i]));
  b[kHeaderMarkOffset] = kHeaderMark[0];
  b[kHeaderMarkOffset + 1] = kHeaderMark[1];
  putLE16(b.data() + kBlockSizeOffset, uint16_t(blockSize));
  return b;
}

Bytes Dbt4Memo::Encode(std::string_view data, uint32_t) const {
  if (data.size() > UINT32_MAX - kBlockHead) Fail(dbierr::kInvalidValue, Path(), "Das Memo ist zu groß.");
  Bytes b(kBlockHead + data.size());
  std::copy(kSignature, kSignature + 4, b.begin());
  // The length counts the 8-byte head but not the padding: 505 bytes of data store 513 and, with
  // 512-byte blocks, take up 1024.
  putLE32(b.data() + 4, uint32_t(kBlockHead + data.size()));
  std::memcpy(b.data() + kBlockHead, data.data(), data.size());
  b.resize((b.size() + blockSize_ - 1) / blockSize_ * blockSize_, 0);
  return b;
}

// With a null `content` only the head is checked and the span reported, without reading the data.
bool Dbt4Memo::Decode(uint64_t at, std::string* content, uint64_t& span, std::string& problem) const {
  uint8_t head[kBlockHead];
  if (at + kBlockHead > SizeAtLeast(at + kBlockHead)) {
    problem = "Der Block liegt hinter dem Ende der Memodatei.";
    return false;
  }
  if (ReadAt(at, head) < sizeof head) {
    problem = "Der Block liegt hinter dem Ende der Memodatei.";
    return false;
  }
  if (!IsSignature(head)) {
    problem = "Der Block ist kein Memoanfang (Kennung FF FF 08 00 fehlt).";
    return false;
  }
  const uint32_t len = getLE32(head + 4);
  // A smaller length would wrap around in the subtraction below; exactly 8 is an empty memo.
  if (len < kBlockHead) {
    problem = "Die Memolänge " + std::to_string(len) + " ist kleiner als der Blockkopf.";
    return false;
  }
  // Checked before the resize, so that a damaged length cannot ask for up to 4 GB of memory.
  if (at + len > SizeAtLeast(at + len)) {
    problem = "Das Memo (" + std::to_string(len) + " Bytes) reicht über das Ende der Memodatei.";
    return false;
  }
  span = len;
  if (content) {
    content->resize(len - kBlockHead);
    const std::span<uint8_t> dst(reinterpret_cast<uint8_t*>(content->data()), content->size());
    if (ReadAt(at + kBlockHead, dst) < dst.size()) {
      problem = "Das Memo reicht über das Ende der Memodatei.";
      return false;
    }
  }
  return true;
}

// Touches only the first 4 bytes, as HeaderSpan says; name and block size stay.
void Dbt4Memo::EncodeHeader(uint32_t nextFree, uint8_t* header) const { putLE32(header, nextFree); }

}  // namespace kwt::dbase
