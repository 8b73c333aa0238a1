#include "tutil/blob_map.h"

#include "engine/errors.h"
#include "tutil/file_window.h"
#include "tutil/message_text.h"

namespace kwt::tutil {

namespace {

constexpr size_t kWindow = size_t(256) << 10;
// Slot entries of a sub-allocated block: the length of each slot's BLOB.
constexpr uint16_t kSlotFree = 0;
constexpr uint16_t kSlotInvalid = 0xFFFF;
// Block type 1: a free block of another kind, as other readers say.
constexpr uint8_t kTypeFreeOther = 1;

}  // namespace

BlobMap::BlobMap(const std::string& path, uint32_t key) : path_(path), key_(key), file_(path, File::Mode::ReadOnly) {
  size_ = file_.Size();
  // An empty leftover holds nothing to walk; a reference into it is wrong.
  if (size_ > 0) Walk();
}

BlobMap::~BlobMap() = default;

void BlobMap::Walk() {
  FileWindow w(file_, size_, kWindow, {key_, true});
  const uint8_t* head = w.At(0, 3);
  if (!head || size_ < mb::kUnit) {
    Add(0, "die BLOB-Datei ist kürzer als ihr Kopfblock (" + std::to_string(size_) + " Bytes)");
    return;
  }
  if (head[0] != mb::kTypeHeader || getLE16(head + 1) != 1) {
    Add(0, "der Kopfblock der BLOB-Datei ist ungültig (Art " + std::to_string(head[0]) + ", " +
               std::to_string(getLE16(head + 1)) + " Einheiten)");
    return;
  }
  const uint64_t units = size_ / mb::kUnit;
  start_.assign(size_t(units), -1);
  start_[0] = -2;
  uint64_t off = mb::kUnit;
  while (off < size_) {
    const uint8_t* p = w.At(off, 3);
    if (!p || off + mb::kUnit > size_) break;  // the cut tail: reported below
    const uint8_t type = p[0];
    const uint16_t n = getLE16(p + 1);
    const bool known = type == mb::kTypeSingle || type == mb::kTypeSuballocated || type == mb::kTypeFree ||
                       type == kTypeFreeOther;
    if (n == 0 || !known) {
      Add(off, "ungültiger Block bei Offset " + Hex(off) + " (Art " + std::to_string(type) + ", " +
                   std::to_string(n) + " Einheiten); der Rest der BLOB-Datei ist nicht lesbar");
      break;
    }
    const uint64_t end = off + uint64_t(n) * mb::kUnit;
    if (end > size_) {
      Add(off, "der Block bei Offset " + Hex(off) + " (" + std::to_string(n) +
                   " Einheiten) reicht über das Ende der BLOB-Datei (" + std::to_string(size_) + " Bytes)");
      break;
    }
    Block blk{off, type, n};
    if (type == mb::kTypeSingle) {
      const uint8_t* q = w.At(off, mb::kSingleHeader);
      if (!q) break;  // the file shrank meanwhile
      blk.length = getLE32(q + 3);
      if (uint64_t(mb::kSingleHeader) + blk.length > uint64_t(n) * mb::kUnit)
        Add(off, "der BLOB im Block bei Offset " + Hex(off) + " ist " + std::to_string(blk.length) +
                     " Bytes lang, der Block fasst nur " + std::to_string(uint64_t(n) * mb::kUnit - mb::kSingleHeader));
    } else if (type == mb::kTypeSuballocated) {
      if (n != 1)
        Add(off, "der Teilblock bei Offset " + Hex(off) + " ist " + std::to_string(n) + " Einheiten groß statt einer");
      const uint8_t* q = w.At(off, mb::kSlotTable + mb::kSlots * mb::kSlotSize);
      if (!q) break;
      blk.slots = int32_t(slotLengths_.size());
      slotLengths_.push_back(ReadSlots(q, off));
    }
    const size_t first = size_t(off / mb::kUnit), last = size_t(end / mb::kUnit);
    start_[first] = int32_t(blocks_.size());
    for (size_t u = first + 1; u < last; ++u) start_[u] = -2;
    blocks_.push_back(blk);
    off = end;
  }
  walked_ = off;
  if (size_ % mb::kUnit != 0)
    Add(size_ / mb::kUnit * mb::kUnit, "die BLOB-Datei endet mitten in einer Einheit von " + std::to_string(mb::kUnit) +
                                           " Bytes (" + std::to_string(size_) + " Bytes)");
}

// Each slot's length, its place inside the block's data area, and no two
// slots on one chunk.
BlobMap::SlotLengths BlobMap::ReadSlots(const uint8_t* b, uint64_t off) {
  SlotLengths lengths{};
  std::array<int8_t, 256> owner;
  owner.fill(-1);
  for (int i = 0; i < mb::kSlots; ++i) {
    const uint8_t* se = b + mb::kSlotTable + mb::kSlotSize * i;
    if (se[0] == 0 || se[1] == 0 || se[4] == 0) continue;  // free
    const int first = se[0], chunks = se[1], last = se[4];
    if (first < mb::kFirstChunk || last > mb::kChunk || first + chunks > 256) {
      lengths[size_t(i)] = kSlotInvalid;
      Add(off, "Eintrag " + std::to_string(i) + " des Teilblocks bei Offset " + Hex(off) + " liegt außerhalb des Blocks");
      continue;
    }
    lengths[size_t(i)] = uint16_t((chunks - 1) * mb::kChunk + last);
    for (int c = first; c < first + chunks; ++c) {
      if (owner[size_t(c)] >= 0) {
        Add(off, "die Einträge " + std::to_string(owner[size_t(c)]) + " und " + std::to_string(i) +
                     " des Teilblocks bei Offset " + Hex(off) + " überlappen sich");
        break;
      }
      owner[size_t(c)] = int8_t(i);
    }
  }
  return lengths;
}

std::string BlobMap::Check(const BlobRef& ref, BlobPlace& place) const {
  place = {};
  const uint64_t off = ref.offsetAndIndex & 0xFFFFFF00u;
  const uint32_t slot = ref.offsetAndIndex & 0xFF;
  if (off == 0 || off % mb::kUnit != 0)
    return "der Verweis " + Hex(ref.offsetAndIndex) + " zeigt auf keinen Blockanfang der BLOB-Datei";
  if (off + mb::kUnit > size_)
    return "der Verweis zeigt auf Offset " + Hex(off) + " hinter dem Ende der BLOB-Datei (" + std::to_string(size_) +
           " Bytes)";
  const uint64_t unit = off / mb::kUnit;
  if (off >= walked_ || unit >= start_.size()) {
    // Behind a part of the file that could not be walked: the engine's own
    // check of the reference, with the file opened at the first such one.
    if (!readerTried_) {
      readerTried_ = true;
      try {
        reader_ = std::make_unique<BlobFile>(path_, false, key_);
      } catch (const EDBEngineError& e) {
        readerProblem_ = ReasonOf(e);
      }
    }
    if (!reader_) return "der BLOB bei Offset " + Hex(off) + " ist nicht lesbar: " + readerProblem_;
    try {
      reader_->Check(ref, "", "");
    } catch (const EDBEngineError& e) {
      return "der BLOB bei Offset " + Hex(off) + " ist nicht lesbar: " + ReasonOf(e);
    }
    return {};
  }
  const int32_t idx = start_[size_t(unit)];
  if (idx < 0) return "der Verweis zeigt auf Offset " + Hex(off) + " mitten in einen Block der BLOB-Datei";
  const Block& b = blocks_[size_t(idx)];
  if (b.type == mb::kTypeFree || b.type == kTypeFreeOther)
    return "der BLOB-Block bei Offset " + Hex(off) + " ist frei: der BLOB wurde gelöscht";
  if (b.type == mb::kTypeSingle) {
    if (slot != mb::kSingleSlot)
      return "der Verweis nennt Eintrag " + std::to_string(slot) + " eines Teilblocks, bei Offset " + Hex(off) +
             " steht aber ein Einzelblock";
    if (b.length != ref.length)
      return "der Datensatz nennt " + std::to_string(ref.length) + " Bytes, der Block bei Offset " + Hex(off) + " " +
             std::to_string(b.length);
    if (uint64_t(mb::kSingleHeader) + b.length > uint64_t(b.units) * mb::kUnit)
      return "der BLOB im Block bei Offset " + Hex(off) + " ist länger als sein Block";
    place = {idx, mb::kSingleSlot};
    return {};
  }
  if (slot == mb::kSingleSlot)
    return "der Verweis nennt einen Einzelblock, bei Offset " + Hex(off) + " steht aber ein Teilblock";
  if (slot >= uint32_t(mb::kSlots))
    return "der Verweis nennt den ungültigen Eintrag " + std::to_string(slot) + " des Teilblocks bei Offset " + Hex(off);
  const uint16_t len = slotLengths_[size_t(b.slots)][slot];
  if (len == kSlotFree)
    return "Eintrag " + std::to_string(slot) + " des Teilblocks bei Offset " + Hex(off) + " ist frei: der BLOB wurde gelöscht";
  if (len == kSlotInvalid) return "Eintrag " + std::to_string(slot) + " des Teilblocks bei Offset " + Hex(off) + " ist ungültig";
  if (len != ref.length)
    return "der Datensatz nennt " + std::to_string(ref.length) + " Bytes, Eintrag " + std::to_string(slot) +
           " des Teilblocks bei Offset " + Hex(off) + " " + std::to_string(len);
  place = {idx, slot};
  return {};
}

bool BlobMap::InSubBlock(const BlobPlace& place) const {
  return place.block >= 0 && blocks_[size_t(place.block)].type == mb::kTypeSuballocated;
}

bool BlobMap::Claim(const BlobPlace& place) {
  if (place.block < 0) return true;  // behind the walked part: not known
  if (claimed_.size() != blocks_.size()) claimed_.assign(blocks_.size(), 0);
  uint64_t& bits = claimed_[size_t(place.block)];
  const uint64_t bit = uint64_t(1) << (place.slot == mb::kSingleSlot ? 0 : place.slot);
  if (bits & bit) return false;
  bits |= bit;
  return true;
}

}  // namespace kwt::tutil
