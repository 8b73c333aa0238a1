// The verification of the data blocks: the chain, the free list, lost
// blocks, the header's counters.
#include "tutil/verifier.h"

namespace kwt::tutil {

namespace verify_detail {

// Loads the block headers into heads_ once, so that the three walks below need no further reads.
// They share owner_ and depend on their order: the free list is checked against the blocks the
// chain has claimed, and a block is lost only when neither walk has marked it.
void Verifier::WalkBlocks() {
  const uint64_t hs = h_.headerSize;
  // phys_ rounds up and counts a block that is cut short; withHeads_ counts only blocks whose
  // header is complete. With a header of 2048 bytes, blocks of 4096 and a file of 10241 bytes, the
  // last byte begins a third block: phys_ is 3, withHeads_ 2.
  phys_ = size_ > hs ? uint32_t(std::min<uint64_t>((size_ - hs + bs_ - 1) / bs_, kMaxBlockNo)) : 0;
  withHeads_ = size_ >= hs + BlockHeader::kSize
                   ? uint32_t(std::min<uint64_t>(phys_, (size_ - hs - BlockHeader::kSize) / bs_ + 1))
                   : 0;
  heads_.assign(size_t(withHeads_) * BlockHeader::kSize, 0);
  // The strided copy is tried only for an unencrypted table, as it is given no cipher. The window
  // decrypts where needed and also steps in when the copy returns false.
  if (withHeads_ > 0 && (h_.Encrypted() ||
                         !file_.CopyStrided(size_, hs, bs_, withHeads_, BlockHeader::kSize, heads_.data()))) {
    Window w(file_, size_, kRecordWindow, DbCipher());
    for (uint32_t b = 1; b <= withHeads_; ++b)
      if (const uint8_t* p = w.At(Offset(b), BlockHeader::kSize))
        std::memcpy(heads_.data() + size_t(b - 1) * BlockHeader::kSize, p, BlockHeader::kSize);
  }
  // Indexed by block number, which starts at 1; entry 0 stays unused.
  owner_.assign(size_t(withHeads_) + 1, 0);
  WalkChain();
  WalkFreeList();
  FindLostBlocks();
}

// Follows the forward pointers from the header's first block and fills chain_ in chain order. Each
// visited block is marked in owner_, so a loop ends at the first block met twice and the walk
// takes at most withHeads_ steps.
void Verifier::WalkChain() {
  uint32_t no = h_.firstBlock, prev = 0;
  uint64_t before = 0;
  while (no != 0) {
    // This must come before owner_ and Head are used, as both hold entries only up to withHeads_.
    // The finding names the block with the bad pointer, or the target when the pointer is the
    // header's own.
    if (no > withHeads_) {
      Add(name_, prev ? prev : no, 0, kChainKind, vt::kDamaged,
          (prev ? "Block " + std::to_string(prev) + " verweist auf Block " + std::to_string(no)
                : "der Kopf nennt Block " + std::to_string(no) + " als ersten Block der Kette") +
              " hinter dem Dateiende (die Datei hält " + Count(withHeads_, "Block", "Blöcke") + ")");
      break;
    }
    if (owner_[no] == 1) {
      Add(name_, prev, 0, kChainKind, vt::kDamaged,
          "die Blockkette läuft im Kreis: Block " + std::to_string(prev) + " verweist zurück auf Block " +
              std::to_string(no));
      break;
    }
    owner_[no] = 1;
    if (no > h_.fileBlocks) beyondHeader_ = std::max(beyondHeader_, no);
    // (A stale previous-block pointer is no finding: readers follow the
    // forward pointers, and the next write puts it right.)
    const BlockHeader b = Head(no);
    int count = 0;
    // A block with an unusable count stays in chain_ with 0 records, and its next pointer is still
    // followed, so the blocks behind it are checked too. With 50 bytes per record an addDataSize
    // of 100 is plausible, 120 is not (170 % 50 = 20).
    if (!PlausibleHead(b)) {
      Add(name_, no, 0, kChainKind, vt::kDamaged,
          "Block " + std::to_string(no) + " hat eine unmögliche Belegungsangabe (" + std::to_string(b.addDataSize) +
              " bei " + std::to_string(rs_) + " Bytes je Datensatz); seine Datensätze sind nicht lesbar");
    } else if ((count = b.RecordCount(rs_)) > capacity_) {
      Add(name_, no, 0, kChainKind, vt::kDamaged,
          "Block " + std::to_string(no) + " gibt " + Count(count, "Datensatz", "Datensätze") + " an, fasst aber nur " +
              std::to_string(capacity_) + "; seine Datensätze sind nicht lesbar");
      count = 0;
    } else {
      // Cannot fall below zero, because the block's header lies within the file. With 130 bytes of
      // room and 50 per record, 2 of 4 stated records are present, and only those 2 are counted.
      const uint64_t room = size_ - Offset(no) - BlockHeader::kSize;
      const int present = int(std::min<uint64_t>(uint64_t(count), room / uint64_t(rs_)));
      if (present < count)
        Add(name_, no, 0, kChainKind, vt::kDamaged,
            "Block " + std::to_string(no) + " endet hinter dem Dateiende (Datei abgeschnitten): nur " +
                std::to_string(present) + " von " + Count(count, "Datensatz", "Datensätzen") + " sind vorhanden");
      count = present;
    }
    chain_.push_back({uint16_t(no), count, before});
    before += uint64_t(count);
    prev = no;
    no = b.next;
  }
}

// Marks its blocks with 2, which tells a block shared with the chain from a loop within the free
// list. Each of these findings ends the walk, so free blocks behind the bad pointer remain
// unmarked and FindLostBlocks meets them.
void Verifier::WalkFreeList() {
  uint32_t no = h_.firstFreeBlock, prev = 0;
  while (no != 0) {
    const std::string from = prev ? "Block " + std::to_string(prev) + " der Freiliste" : "der Kopf";
    if (no > withHeads_) {
      Add(name_, prev ? prev : no, 0, kFreeKind, vt::kDamaged,
          from + " verweist auf Block " + std::to_string(no) + " hinter dem Dateiende (die Datei hält " +
              Count(withHeads_, "Block", "Blöcke") + ")");
      return;
    }
    if (owner_[no] == 1) {
      Add(name_, no, 0, kFreeKind, vt::kDamaged,
          "Block " + std::to_string(no) + " steht in der Blockkette und in der Freiliste (" + from +
              " verweist auf ihn)");
      return;
    }
    if (owner_[no] == 2) {
      Add(name_, prev, 0, kFreeKind, vt::kDamaged,
          "die Freiliste läuft im Kreis: " + from + " verweist zurück auf Block " + std::to_string(no));
      return;
    }
    owner_[no] = 2;
    if (no > h_.fileBlocks) beyondHeader_ = std::max(beyondHeader_, no);
    prev = no;
    no = Head(no).next;
  }
}

void Verifier::FindLostBlocks() {
  std::vector<uint32_t> empty;
  // Runs of neighbouring blocks with records: one finding each.
  uint32_t runFirst = 0, runLast = 0;
  uint64_t runRecords = 0;
  // Reports the open run, if there is one, and closes it; runFirst 0 means none is open. Blocks 7
  // and 8 with 3 and 5 records give one finding for 7–8 with 8 records.
  const auto endRun = [&] {
    if (runFirst == 0) return;
    Add(name_, runFirst, 0, kChainKind, vt::kDamaged,
        (runFirst == runLast ? "Block " + std::to_string(runFirst) + " gehört"
                             : "die Blöcke " + std::to_string(runFirst) + "–" + std::to_string(runLast) + " gehören") +
            " weder zur Blockkette noch zur Freiliste und " + (runFirst == runLast ? "hält " : "halten ") +
            Count(runRecords, "Datensatz", "Datensätze") + ", die der Tabelle fehlen (verlorene Verbindung)");
    runFirst = 0;
    runRecords = 0;
  };
  for (uint32_t b = 1; b <= withHeads_; ++b) {
    if (owner_[b] != 0) {
      endRun();
      continue;
    }
    const BlockHeader head = Head(b);
    int count = PlausibleHead(head) ? head.RecordCount(rs_) : 0;
    // A count above the capacity or reaching past the end of the file is no evidence of records,
    // so the block is treated as empty.
    if (count > capacity_ || Offset(b) + BlockHeader::kSize + uint64_t(count) * uint64_t(rs_) > size_) count = 0;
    if (count > 0) {
      if (runFirst == 0) runFirst = b;
      runLast = b;
      runRecords += uint64_t(count);
      if (b > h_.fileBlocks) beyondHeader_ = std::max(beyondHeader_, b);
      continue;
    }
    endRun();
    // Unowned blocks without records end a run too, and are gathered for one common finding below.
    if (b <= h_.fileBlocks) empty.push_back(b);
  }
  endRun();
  if (!empty.empty())
    Add(name_, empty.front(), 0, kChainKind, vt::kDamaged,
        (empty.size() == 1 ? "Block " + Ranges(empty) + " gehört" : "die Blöcke " + Ranges(empty) + " gehören") +
            " weder zur Blockkette noch zur Freiliste");
}

// Compares the header's counters with what the walks found, so it must run after WalkBlocks. Only
// records that can be read are summed; a damaged or cut block therefore usually brings a differing
// record count as well.
void Verifier::CheckCounts() {
  const auto add = [&](std::string text) { Add(name_, 0, 0, kHeaderKind, vt::kDamaged, std::move(text)); };
  uint64_t records = 0;
  for (const ChainBlock& c : chain_) records += uint64_t(c.count);
  records_ = records;
  if (h_.fileBlocks > phys_)
    add("der Kopf nennt " + Count(h_.fileBlocks, "Block", "Blöcke") + ", die Datei endet nach Block " +
        std::to_string(phys_) + " (" + std::to_string(size_) + " Bytes)");
  else if (beyondHeader_ > h_.fileBlocks)
    add("der Kopf nennt " + Count(h_.fileBlocks, "Block", "Blöcke") + ", die Datei nutzt Blöcke bis " +
        std::to_string(beyondHeader_));
  // chain_ holds empty and unreadable blocks too, so each block reached through the chain counts
  // as used.
  if (h_.usedBlocks != chain_.size())
    add("der Kopf nennt " + Count(h_.usedBlocks, "belegten Block", "belegte Blöcke") + ", die Blockkette hat " +
        std::to_string(chain_.size()));
  const uint32_t last = chain_.empty() ? 0 : chain_.back().no;
  if (h_.lastBlock != last)
    add("der Kopf nennt Block " + std::to_string(h_.lastBlock) + " als letzten der Kette, die Kette endet " +
        (last ? "mit Block " + std::to_string(last) : std::string("vor ihrem ersten Block")));
  if (h_.numRecords != records)
    add("der Kopf nennt " + Count(h_.numRecords, "Datensatz", "Datensätze") + ", die Blockkette enthält " +
        std::to_string(records));
}

}  // namespace verify_detail

}  // namespace kwt::tutil
