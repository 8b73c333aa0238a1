// The verification of the records and their BLOBs: the .MB, field values,
// key order, BLOB references, the auto-increment counter.
#include "tutil/verifier.h"

namespace kwt::tutil {

namespace verify_detail {

// Leaves one of three states that CheckBlobRef tells apart: mbName_ empty (no BLOB file found),
// mbName_ set but blobs_ null (the file did not open, reason in mbUnreadable_), or blobs_ set. It
// therefore has to run before CheckRecords.
void Verifier::WalkBlobFile() {
  hasBlobFields_ = std::any_of(h_.fields.begin(), h_.fields.end(), [](const FieldDesc& f) { return IsBlobType(f.type); });
  const std::string mbPath = CompanionPath(path_, "MB");
  if (!FileExists(mbPath)) return;
  mbName_ = FilePart(mbPath);
  // (A leftover of a table without BLOB fields is no finding.)
  if (!hasBlobFields_) return;
  try {
    blobs_ = std::make_unique<BlobMap>(mbPath, h_.EncryptionKey());
  } catch (const EDBEngineError& e) {
    Add(mbName_, 0, 0, kBlobFileKind, vt::kDamaged, "die BLOB-Datei ist nicht lesbar: " + Reason(e));
    mbUnreadable_ = Reason(e);
    return;
  }
  // Problems carry a byte offset; dividing by mb::kUnit turns it into the block number that a
  // finding reports.
  for (const BlobMapProblem& p : blobs_->Problems())
    Add(mbName_, int64_t(p.offset / mb::kUnit), 0, kBlobFileKind, vt::kDamaged, p.text);
}

// Reads the blocks in file order but numbers the records by their place in the chain. It also
// collects what two later checks need: the first and last key of each block for
// CheckKeyOrderAcrossBlocks, and maxAutoInc_ for CheckAutoIncCounter. Both must run after it.
void Verifier::CheckRecords() {
  fields_.clear();
  for (size_t i = 0; i < h_.fields.size(); ++i) {
    const PxType t = h_.fields[i].type;
    if (HasValueCheck(t) || IsBlobType(t) || t == PxType::AutoInc) fields_.push_back(int(i));
  }
  keys_ = t_->CanCompareKeys();
  // One slot of kw_ bytes per chain block, indexed by chain position and not by reading order. The
  // slots of empty blocks stay zero and are skipped later.
  firstKeys_.assign(chain_.size() * kw_, 0);
  lastKeys_.assign(chain_.size() * kw_, 0);
  // In the order of the file: one read for many blocks.
  std::vector<size_t> order(chain_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return chain_[a].no < chain_[b].no; });
  Window w(file_, size_, kRecordWindow, DbCipher());
  uint64_t done = 0;
  const size_t rs = size_t(rs_);
  for (size_t k = 0; k < order.size(); ++k) {
    const ChainBlock& c = chain_[order[k]];
    if (c.count == 0) continue;
    const uint8_t* recs = w.At(Offset(c.no) + BlockHeader::kSize, size_t(c.count) * rs);
    if (!recs) continue;  // the file shrank meanwhile
    for (int r = 0; r < c.count; ++r) {
      const uint8_t* rec = recs + size_t(r) * rs;
      // c.before counts the records ahead of this block in the chain: with 40 before it, the
      // block's first record is number 41.
      const int64_t no = int64_t(c.before) + r + 1;
      CheckRecord(rec, c.no, no);
      // The first record of a block has its predecessor in another block, which this window need
      // not hold, so that pair is left to CheckKeyOrderAcrossBlocks.
      if (keys_ && r > 0) CheckKeyPair(rec - rs, rec, c.no, no);
    }
    if (kw_ > 0) {
      std::memcpy(firstKeys_.data() + order[k] * kw_, recs, kw_);
      std::memcpy(lastKeys_.data() + order[k] * kw_, recs + size_t(c.count - 1) * rs, kw_);
    }
    done += uint64_t(c.count);
    // This phase covers 6 to 60 percent: 500 of 1000 records done gives 6 + 27 = 33. Reporting on
    // every 64th pass at most keeps the calls few.
    if (records_ > 0 && (k & 63) == 0) Progress(6 + int(done * 54 / records_));
  }
}

// Keys must rise strictly, so only a negative comparison passes. Keys 7 and 7 are reported as a
// duplicate, 7 and 3 as out of order; the finding names the later record of the pair.
void Verifier::CheckKeyPair(const uint8_t* prev, const uint8_t* rec, uint16_t block, int64_t no) {
  const int c = t_->CompareRecordKeys(prev, rec);
  if (c < 0) return;
  Add(name_, block, no, kKeyKind, vt::kDamaged,
      c == 0 ? "der Schlüssel von Datensatz " + std::to_string(no) + " kommt doppelt vor"
             : "die Schlüssel sind bei Datensatz " + std::to_string(no) + " nicht aufsteigend geordnet");
}

void Verifier::CheckKeyOrderAcrossBlocks() {
  if (!keys_) return;
  // Holds the last key of the latest block that had records, so an empty block in between does not
  // interrupt the comparison. The pointers lead to saved keys of kw_ bytes, not to whole records,
  // so the comparison must not read beyond the key.
  const uint8_t* prev = nullptr;
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (chain_[i].count == 0) continue;
    const uint8_t* first = firstKeys_.data() + i * kw_;
    if (prev) CheckKeyPair(prev, first, chain_[i].no, int64_t(chain_[i].before) + 1);
    prev = lastKeys_.data() + i * kw_;
  }
}

void Verifier::CheckRecord(const uint8_t* rec, uint16_t block, int64_t no) {
  for (int i : fields_) {
    const FieldDesc& f = h_.fields[size_t(i)];
    if (IsBlobType(f.type)) {
      CheckBlobRef(f, rec + f.offset, block, no, i);
    } else if (f.type == PxType::AutoInc) {
      // The number is stored big-endian with its sign bit flipped: 0x80000005 is 5. A stored 0 is
      // a blank field and does not count.
      const uint32_t u = getBE32(rec + f.offset);
      if (u != 0) maxAutoInc_ = std::max<int64_t>(maxAutoInc_, int32_t(u ^ 0x80000000u));
    } else {
      // CheckRecords put only checkable types into fields_, so what arrives here has a value
      // check.
      const ValueJudgement j = JudgeValue(f, rec);
      if (j.judgement != Judgement::kSound)
        Add(name_, block, no, kRecordKind, j.judgement == Judgement::kNote ? vt::kNote : vt::kDamaged,
            "Datensatz " + std::to_string(no) + ", " + Label(i) + ": " + j.text);
    }
  }
}

// The field is a leader of f.width - kBlobTrailer bytes followed by the trailer: offset and index
// at byte 0, length at 4, modNr at 8, all little-endian. The checks go from cheap to costly, and
// the first failure ends them.
void Verifier::CheckBlobRef(const FieldDesc& f, const uint8_t* p, uint16_t block, int64_t no, int field) {
  const uint32_t leader = uint32_t(f.width - kBlobTrailer);
  const uint8_t* trailer = p + leader;
  BlobRef ref;
  ref.offsetAndIndex = getLE32(trailer);
  ref.length = getLE32(trailer + 4);
  ref.modNr = getLE16(trailer + 8);
  if (ref.length == 0) return;                                   // blank
  // Both conditions are needed: a short BLOB with a non-zero reference still points into the BLOB
  // file and is checked below.
  if (ref.length <= leader && ref.offsetAndIndex == 0) return;  // held by the leader
  const auto bad = [&](const std::string& what) {
    Add(name_, block, no, kBlobKind, vt::kDamaged, "Datensatz " + std::to_string(no) + ", " + Label(field) + ": " + what);
  };
  if (mbName_.empty()) {
    bad("der BLOB (" + std::to_string(ref.length) + " Bytes) liegt in der BLOB-Datei, die fehlt");
    return;
  }
  if (!blobs_) {
    bad("der BLOB (" + std::to_string(ref.length) + " Bytes) ist nicht lesbar: " + mbUnreadable_);
    return;
  }
  BlobPlace place;
  // An empty string means that the reference is sound; place is used only in that case.
  const std::string why = blobs_->Check(ref, place);
  if (!why.empty()) {
    bad(why);
    return;
  }
  // A BLOB belongs to one record: a second reference to it would lose it
  // to the other record's next change.
  if (!blobs_->Claim(place))
    bad("der BLOB bei Offset " + Hex(ref.offsetAndIndex & 0xFFFFFF00u) +
        (blobs_->InSubBlock(place) ? " (Eintrag " + std::to_string(place.slot) + ")" : "") +
        " gehört auch einem anderen Datensatz");
}

// Only a counter below the highest value found is a finding: with 13 in a record, 12 is reported,
// while 13 or 20 passes, since numbers may have gaps.
void Verifier::CheckAutoIncCounter() {
  if (maxAutoInc_ > h_.autoInc)
    Add(name_, 0, 0, kHeaderKind, vt::kDamaged,
        "der Zähler für Autoinkrement-Werte steht auf " + std::to_string(h_.autoInc) +
            ", vergeben ist aber schon " + std::to_string(maxAutoInc_));
}

}  // namespace verify_detail

}  // namespace kwt::tutil
