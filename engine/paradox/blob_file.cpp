/*
 * Reads, checks and appends BLOBs in a file made of equal units, the first being the header. A
 * large BLOB gets a block of its own, while small ones share a unit through a slot table. Appends
 * collect in memory: the open shared unit in sub_, whole new blocks in tail_, and Flush must run
 * to bring both and the header counter to the file. Reads look in these buffers before the file.
 * With a nonzero key every file access goes through FileReadSome or FileWrite, which work in whole
 * cipher chunks.
 */
#include "engine/paradox/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/errors.h"
#include "engine/paradox/table_crypt.h"

namespace kwt {

namespace {
constexpr int kFreeTable = 0x38;  // free-space table in the header block

[[noreturn]] void Corrupt(const std::string& path, const std::string& what) {
  RaiseEngine(dbierr::kCorruptBlob, "Datei: " + path + " (" + what + ")");
}

// Takes the message in pieces so that Locate builds a string only when a check fails, not for
// every BLOB it looks at.
[[noreturn]] void Corrupt(const std::string& path, std::string_view what, std::string_view name, const char* why) {
  Corrupt(path, std::string(what).append(name).append(why));
}
}  // namespace

// Returns the header unencrypted; callers with a key encode it themselves. The counter starts at
// 1, in line with Append, which skips 0. Bytes not set here stay zero, the free-space table among
// them.
Bytes NewBlobFileHeader() {
  Bytes h(mb::kUnit, 0);
  h[0] = mb::kTypeHeader;
  putLE16(&h[1], 1);
  putLE16(&h[mb::kModCounter], 1);
  const uint8_t constant[] = {0x82, 0x73, 0x02, 0x00, 0x29};
  std::memcpy(&h[0x05], constant, sizeof constant);
  putLE16(&h[0x0B], 0x1000);
  putLE16(&h[0x0D], 0x1000);
  h[0x10] = 0x10;
  putLE16(&h[0x11], 0x0040);
  putLE16(&h[0x13], 0x0800);
  putLE16(&h[0x29], 0x02A1);
  return h;
}

Bytes BlobFile::EmptyImage(uint32_t key) {
  Bytes h = NewBlobFileHeader();
  if (key != 0) crypt::EncodeBlobBytes(key, h);
  return h;
}

// Builds the header of an emptied file from the existing one: the bytes before kFreeTable are
// kept, the rest of the unit is zeroed. It only returns the image; writing it is up to the caller.
Bytes BlobFile::ResetImage(const std::string& path, uint32_t key) {
  File f(path, File::Mode::ReadOnly);
  Bytes head(mb::kUnit, 0);
  const size_t got = f.ReadSome(0, head);
  // Only whole cipher chunks can be decoded, so a chunk cut off by the end of the file is left
  // out.
  if (key != 0) crypt::DecodeBlobBytes(key, std::span<uint8_t>(head.data(), got / crypt::kChunk * crypt::kChunk));
  if (got < size_t(kFreeTable) || head[0] != mb::kTypeHeader) Corrupt(path, "kein gültiger Kopf");
  std::fill(head.begin() + kFreeTable, head.end(), 0);
  if (key != 0) crypt::EncodeBlobBytes(key, head);
  return head;
}

void BlobFile::CreateEmpty(const std::string& path, uint32_t key) {
  File f(path, File::Mode::Create);
  f.WriteExact(0, EmptyImage(key));
}

BlobFile::BlobFile(const std::string& path, bool writable, uint32_t key)
    : file_(path, writable ? File::Mode::ReadWrite : File::Mode::ReadOnly), key_(key) {
  fileSize_ = file_.Size();
  uint8_t head[5] = {};
  // A short read is reported as a corrupt header here, not as a read error. With a key, a file
  // shorter than one cipher chunk yields 0 bytes and ends the same way.
  if (FileReadSome(0, head) != sizeof head || head[0] != mb::kTypeHeader)
    Corrupt(path, "kein gültiger Kopf");
  modCounter_ = getLE16(head + mb::kModCounter);
}

// Returns how many decoded bytes were delivered, which may be fewer than asked at the end of the
// file. An incomplete last cipher chunk counts as not there.
size_t BlobFile::FileReadSome(uint64_t offset, std::span<uint8_t> out) const {
  if (key_ == 0) return file_.ReadSome(offset, out);
  constexpr uint64_t c = crypt::kChunk;
  // Aligned requests are decoded in place in the caller's buffer and need no copy through cipher_.
  if (offset % c == 0 && out.size() % c == 0) {
    const size_t got = file_.ReadSome(offset, out) / c * c;
    crypt::DecodeBlobBytes(key_, out.first(got));
    return got;
  }
  // Widens the range to chunk borders: with chunk size c, 2 bytes at offset c - 1 give from = 0
  // and to = 2c. The scratch buffer cipher_ is shared with FileWrite, so even const reads change
  // the object.
  const uint64_t from = offset / c * c;
  const uint64_t to = (offset + out.size() + c - 1) / c * c;
  cipher_.resize(size_t(to - from));
  const size_t got = file_.ReadSome(from, cipher_) / c * c;
  crypt::DecodeBlobBytes(key_, std::span<uint8_t>(cipher_.data(), got));
  // Without this test the subtraction below would wrap around when the file ends before the
  // requested offset.
  if (from + got <= offset) return 0;
  const size_t n = std::min<size_t>(out.size(), size_t(from + got - offset));
  std::memcpy(out.data(), cipher_.data() + (offset - from), n);
  return n;
}

void BlobFile::FileReadExact(uint64_t offset, std::span<uint8_t> out) const {
  if (key_ == 0) return file_.ReadExact(offset, out);
  if (FileReadSome(offset, out) != out.size())
    RaiseEngine(dbierr::kReadError, "Datei: " + file_.Path() + " (unerwartetes Dateiende)");
}

void BlobFile::FileWrite(uint64_t offset, std::span<const uint8_t> data) {
  constexpr uint64_t c = crypt::kChunk;
  const uint64_t from = key_ == 0 ? offset : offset / c * c;
  const uint64_t to = key_ == 0 ? offset + data.size() : (offset + data.size() + c - 1) / c * c;
  // The hook runs before anything is overwritten and gets the widened range, because a change of
  // one byte rewrites its whole encrypted chunk.
  if (beforeWrite_) beforeWrite_(file_, from, to - from);
  if (key_ == 0) return file_.WriteExact(offset, data);
  cipher_.assign(size_t(to - from), 0);
  if (from != offset || to != offset + data.size()) {
    // The rest of the chunks the write covers in part, as the file has it.
    const size_t got = file_.ReadSome(from, cipher_) / c * c;
    crypt::DecodeBlobBytes(key_, std::span<uint8_t>(cipher_.data(), got));
  }
  // The new bytes must go in after the old chunks were decoded, or the decoding would garble them.
  // Chunk parts beyond the end of the file stay zero.
  std::memcpy(cipher_.data() + (offset - from), data.data(), data.size());
  crypt::EncodeBlobBytes(key_, cipher_);
  file_.WriteExact(from, cipher_);
}

void BlobFile::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  // sub_ comes before tail_: the tail may hold the same unit, but its copy there is out of date
  // until WriteSubBlock has run.
  if (!sub_.empty() && offset >= subOffset_ && offset + out.size() <= subOffset_ + sub_.size()) {
    std::memcpy(out.data(), sub_.data() + (offset - subOffset_), out.size());
    return;
  }
  if (!tail_.empty() && offset >= tailOffset_ && offset + out.size() <= tailOffset_ + tail_.size()) {
    std::memcpy(out.data(), tail_.data() + (offset - tailOffset_), out.size());
    return;
  }
  FileReadExact(offset, out);
}

// Returns a pointer into one of the buffers, so it holds only until the next call that refills or
// changes that buffer. Locate's inUnit points there too and must be used at once.
const uint8_t* BlobFile::Unit(uint64_t offset) const {
  if (!sub_.empty() && offset == subOffset_) return sub_.data();
  if (!tail_.empty() && offset >= tailOffset_ && offset + mb::kUnit <= tailOffset_ + tail_.size())
    return tail_.data() + (offset - tailOffset_);
  if (windowLen_ != 0 && offset >= windowOffset_ && offset + mb::kUnit <= windowOffset_ + windowLen_)
    return window_.data() + (offset - windowOffset_);
  // Reading forward takes the units that follow along (as far as the file
  // goes); a step back reads its unit alone.
  const bool forward = lastRead_ != 0 && offset > lastRead_;
  const size_t want = forward ? kReadWindow : size_t(mb::kUnit);
  // The window is marked empty before the read, so a failed read cannot leave new bytes under the
  // old offset.
  windowLen_ = 0;
  if (window_.size() < want) window_.resize(want);
  const size_t got = FileReadSome(offset, std::span<uint8_t>(window_.data(), want));
  if (got < mb::kUnit) {
    RaiseEngine(dbierr::kReadError, "Datei: " + file_.Path() + " (unerwartetes Dateiende)");
  }
  windowLen_ = got / mb::kUnit * mb::kUnit;
  windowOffset_ = offset;
  lastRead_ = offset;
  return window_.data();
}

std::string BlobFile::Read(const BlobRef& ref, const std::string& what) const { return Read(ref, what, {}); }

BlobFile::Located BlobFile::Locate(const BlobRef& ref, std::string_view what, std::string_view name) const {
  const uint64_t block = ref.offsetAndIndex & 0xFFFFFF00u;
  const uint8_t slot = uint8_t(ref.offsetAndIndex & 0xFF);
  // fileSize_ also counts appended units that are still in memory, hence the maximum: the size on
  // disk alone could be smaller and make valid references fail.
  const std::string& path = file_.Path();
  // Another program may have added BLOBs since the size was taken.
  if (block + mb::kUnit > fileSize_) fileSize_ = std::max(fileSize_, file_.Size());
  // Block 0 is the header and never holds a BLOB.
  if (block == 0 || block % mb::kUnit != 0 || block + mb::kUnit > fileSize_)
    Corrupt(path, what, name, ": Verweis außerhalb der Datei");
  if (slot == mb::kSingleSlot) {
    uint8_t bh[mb::kSingleHeader];
    ReadAt(block, bh);
    if (bh[0] != mb::kTypeSingle) Corrupt(path, what, name, ": Block ist kein BLOB-Block");
    const uint64_t units = getLE16(bh + 1);
    const uint32_t len = getLE32(bh + 3);
    if (len != ref.length) Corrupt(path, what, name, ": Länge stimmt nicht");
    // Both ends are checked: the data must fit the units the block claims, and those bytes must
    // lie within the file. The sums are 64-bit, so a huge length cannot wrap past the test.
    if (units == 0 || uint64_t(mb::kSingleHeader) + len > units * mb::kUnit ||
        block + mb::kSingleHeader + len > fileSize_)
      Corrupt(path, what, name, ": BLOB reicht über das Blockende");
    return {nullptr, block + mb::kSingleHeader, len};
  }
  // A small BLOB: its unit holds the slot table and the data.
  const uint8_t* unit = Unit(block);
  if (unit[0] != mb::kTypeSuballocated) Corrupt(path, what, name, ": Block ist kein Teilblock");
  if (slot >= mb::kSlots) Corrupt(path, what, name, ": ungültiger Eintrag");
  const uint8_t* se = unit + mb::kSlotTable + size_t(mb::kSlotSize) * slot;
  const uint32_t dataOff = uint32_t(se[0]) * mb::kChunk;
  const uint32_t chunks = se[1];
  const uint32_t last = se[4];
  if (se[0] == 0 || chunks == 0 || last == 0 || last > uint32_t(mb::kChunk)) Corrupt(path, what, name, ": Eintrag ist frei");
  // All chunks but the last are full: chunks = 3 and last = 5 give two whole chunks plus 5 bytes.
  const uint32_t len = (chunks - 1) * mb::kChunk + last;
  if (len != ref.length) Corrupt(path, what, name, ": Länge stimmt nicht");
  if (dataOff < uint32_t(mb::kFirstChunk) * mb::kChunk || dataOff + len > mb::kUnit)
    Corrupt(path, what, name, ": Eintrag reicht über das Blockende");
  return {unit + dataOff, block + dataOff, len};
}

std::string BlobFile::Read(const BlobRef& ref, std::string_view what, std::string_view name) const {
  const Located at = Locate(ref, what, name);
  if (at.inUnit) return std::string(reinterpret_cast<const char*>(at.inUnit), at.length);
  std::string out(at.length, '\0');
  ReadAt(at.offset, {reinterpret_cast<uint8_t*>(out.data()), out.size()});
  return out;
}

// Runs the checks of Read without fetching the data of a large BLOB; only its block header is
// read.
void BlobFile::Check(const BlobRef& ref, std::string_view what, std::string_view name) const {
  (void)Locate(ref, what, name);
}

void BlobFile::WriteSubBlock() {
  if (!subDirty_) return;
  // While the unit's place is still in the tail, the copy goes there and reaches the file with it.
  // Once that tail was written, the unit goes to the file directly.
  if (!tail_.empty() && subOffset_ >= tailOffset_ && subOffset_ + sub_.size() <= tailOffset_ + tail_.size()) {
    std::memcpy(tail_.data() + (subOffset_ - tailOffset_), sub_.data(), sub_.size());
  } else {
    FileWrite(subOffset_, sub_);
  }
  subDirty_ = false;
}

void BlobFile::WriteTail() {
  if (tail_.empty()) return;
  // Fills the open unit's place in the tail, which otherwise would be written with stale bytes.
  // sub_ stays open afterwards, so later small BLOBs keep filling it.
  WriteSubBlock();
  FileWrite(tailOffset_, tail_);
  tail_.clear();
}

BlobRef BlobFile::Append(std::string_view data) {
  if (!file_.Writable()) RaiseEngine(dbierr::kTableReadOnly, "Datei: " + file_.Path());
  if (data.size() > 0xFFFFFFF0u) RaiseEngine(dbierr::kInvalidValue, "BLOB zu groß");
  // Keep the file a whole number of units even if it was not.
  fileSize_ = (fileSize_ + mb::kUnit - 1) / mb::kUnit * mb::kUnit;
  // The counter skips 0 when it wraps: after 0xFFFF comes 1. Each BLOB stores its value in the
  // file and in the returned reference.
  ++modCounter_;
  if (modCounter_ == 0) modCounter_ = 1;
  headerDirty_ = true;
  BlobRef ref;
  ref.length = uint32_t(data.size());
  ref.modNr = modCounter_;

  if (data.size() > mb::kSmallLimit) {
    const uint64_t units = (mb::kSingleHeader + data.size() + mb::kUnit - 1) / mb::kUnit;
    if (units > 0xFFFF) RaiseEngine(dbierr::kInvalidValue, "BLOB zu groß");
    const uint64_t off = fileSize_;
    // The reference has 32 bits, the low 8 of them for the slot, so 0xFFFFFF00 is the highest
    // block offset it can express.
    if (off > 0xFFFFFF00u) RaiseEngine(dbierr::kTableFull, "Datei: " + file_.Path());
    const size_t size = size_t(units * mb::kUnit);
    // This pointer leads into tail_, so the block must be filled before WriteTail empties the
    // tail.
    uint8_t* block = TailSpace(off, size);
    block[0] = mb::kTypeSingle;
    putLE16(&block[1], uint16_t(units));
    putLE32(&block[3], ref.length);
    putLE16(&block[7], ref.modNr);
    std::memcpy(&block[mb::kSingleHeader], data.data(), data.size());
    fileSize_ = off + size;
    if (tail_.size() >= kTailLimit) WriteTail();
    ref.offsetAndIndex = uint32_t(off) | mb::kSingleSlot;
    return ref;
  }

  const int chunks = std::max<int>(1, int((data.size() + mb::kChunk - 1) / mb::kChunk));
  // Chunk numbers are stored in one byte and end at 0xFF: with subNextChunk_ at 0xFE, 2 more
  // chunks fit, while 3 open a new unit. A negative subNextSlot_ means that the slots are used up.
  if (sub_.empty() || subNextSlot_ < 0 || subNextChunk_ + chunks > 0x100) {
    // The old unit must be put away before sub_ is reused for the new one.
    WriteSubBlock();
    if (tail_.size() >= kTailLimit) WriteTail();
    const uint64_t off = fileSize_;
    if (off > 0xFFFFFF00u) RaiseEngine(dbierr::kTableFull, "Datei: " + file_.Path());
    TailSpace(off, mb::kUnit);  // its bytes come from sub_ when the tail is written
    sub_.assign(mb::kUnit, 0);
    sub_[0] = mb::kTypeSuballocated;
    putLE16(&sub_[1], 1);
    subOffset_ = off;
    subNextSlot_ = mb::kSlots - 1;
    subNextChunk_ = mb::kFirstChunk;
    fileSize_ = off + mb::kUnit;
  }
  // Slots are given out from the highest down to 0, while the data chunks grow upwards.
  const int slot = subNextSlot_--;
  uint8_t* se = &sub_[mb::kSlotTable + mb::kSlotSize * slot];
  se[0] = uint8_t(subNextChunk_);
  se[1] = uint8_t(chunks);
  putLE16(se + 2, ref.modNr);
  const size_t last = data.size() - size_t(chunks - 1) * mb::kChunk;
  se[4] = uint8_t(data.empty() ? 1 : last);
  std::memcpy(&sub_[size_t(subNextChunk_) * mb::kChunk], data.data(), data.size());
  subNextChunk_ += chunks;
  subDirty_ = true;
  ref.offsetAndIndex = uint32_t(subOffset_) | uint32_t(slot);
  return ref;
}

uint8_t* BlobFile::TailSpace(uint64_t offset, size_t size) {
  // The tail is written as one continuous run. A gap arises when fileSize_ moved on, for instance
  // because Locate found the file grown, and then the old run is written first.
  if (!tail_.empty() && offset != tailOffset_ + tail_.size()) WriteTail();
  if (tail_.empty()) tailOffset_ = offset;
  const size_t at = tail_.size();
  tail_.resize(at + size, 0);
  return tail_.data() + at;
}

void BlobFile::Flush() {
  WriteTail();
  // Still needed after WriteTail, which returns early on an empty tail and would leave a changed
  // open unit unwritten. The counter follows last, after the data it counts.
  WriteSubBlock();
  if (headerDirty_) {
    uint8_t c[2];
    putLE16(c, modCounter_);
    FileWrite(mb::kModCounter, c);
    headerDirty_ = false;
  }
}

}  // namespace kwt
