// Checking a secondary index against its table: the entries its X file
// holds against the records, its Y file against the X file's blocks.
#include "engine/paradox/secondary_index.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index_internal.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"

namespace kwt {

using namespace secondary_detail;

namespace {

// The chain of an X file on disk: block numbers, record counts and records.
struct DiskX {
  TableHeader h;
  // Blocks and counts share an index and include empty blocks; recs is packed without gaps, so
  // record i starts at i times the record size whatever block it came from.
  std::vector<uint16_t> blocks;
  std::vector<int> counts;
  Bytes recs;  // all records in chain order
  uint32_t n = 0;
};

// Reads the chain of the X file; returns a German problem description, empty when readable.
std::string ReadDiskX(const std::string& path, DiskX& d) {
  const std::string name = FilePart(path);
  try {
    File f(path, File::Mode::ReadOnly);
    const uint64_t size = f.Size();
    // A file shorter than kMaxHeaderBytes is read whole, so ReadExact is not asked for bytes past
    // its end.
    Bytes head(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)));
    f.ReadExact(0, head);
    d.h = DecodeHeader(head, size, path);
    const int rs = d.h.recordSize;
    const int capacity = d.h.RecordsPerBlock();
    // Block numbers start at 1, hence the extra slot. A block met twice means the chain loops, and
    // stopping there keeps the walk finite.
    std::vector<bool> seen(size_t(d.h.fileBlocks) + 1, false);
    Bytes block(size_t(d.h.BlockSize()));
    for (uint16_t no = d.h.firstBlock; no != 0;) {
      // The range test has to come first, because seen[no] is only valid up to fileBlocks.
      if (no > d.h.fileBlocks || seen[no])
        return "Indexdatei " + name + ": Blockkette bei Block " + std::to_string(no) + " unterbrochen";
      seen[no] = true;
      const uint64_t off = d.h.BlockOffset(no);
      if (off + BlockHeader::kSize > size) return "Indexdatei " + name + ": Block " + std::to_string(no) + " fehlt";
      // ReadSome may deliver less than a block, and the buffer is reused; clearing it keeps bytes
      // of the previous block from passing as part of this one.
      std::memset(block.data(), 0, block.size());
      f.ReadSome(off, block);
      // Decoding has to precede the block header, which is encrypted along with the records; the
      // block number enters the decoding, so the same key alone is not enough.
      if (const uint32_t key = d.h.EncryptionKey()) crypt::DecodeBlock(key, no, block);
      const BlockHeader bh = BlockHeader::Decode(block.data());
      // The field holds the offset of the last record, so -rs stands for an empty block. With rs =
      // 20, -20 is empty, 0 is one record and 40 is three, while 30 leaves a remainder of 10 and
      // is refused.
      if (bh.addDataSize < -rs || (bh.addDataSize + rs) % rs != 0)
        return "Indexdatei " + name + ": ungültige Belegung in Block " + std::to_string(no);
      const int count = bh.RecordCount(rs);
      // The used bytes must fit the block, which keeps the copy below inside the buffer, and must
      // lie within the file; only the unused tail of a block may be cut off.
      if (count > capacity || off + BlockHeader::kSize + uint64_t(count) * uint64_t(rs) > size)
        return "Indexdatei " + name + ": Block " + std::to_string(no) + " zu voll";
      d.blocks.push_back(no);
      d.counts.push_back(count);
      d.recs.insert(d.recs.end(), block.begin() + BlockHeader::kSize,
                    block.begin() + BlockHeader::kSize + size_t(count) * size_t(rs));
      d.n += uint32_t(count);
      no = bh.next;
    }
  } catch (const EDBEngineError& e) {
    return "Indexdatei " + name + ": " + e.what();
  }
  return {};
}

// Two independent 64-bit hashes of an entry's bytes: their sums over all
// entries are the same for any order of the same entries.
struct EntrySums {
  uint64_t a = 0, b = 0;
  uint32_t n = 0;
  bool operator==(const EntrySums&) const = default;

  // Each step can be undone (a shift-xor, or a multiplication by an odd number modulo 2^64), so
  // different inputs give different results.
  static uint64_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
  }
  // Chains the words of one entry into x and y, which differ in seed and in how a word is mixed
  // in, then adds the results to a and b. Position within an entry matters, while the order of
  // entries does not, as wrapping addition is commutative.
  void Add(const uint8_t* p, size_t len) {
    uint64_t x = 0x9E3779B97F4A7C15ull ^ len, y = 0xD1B54A32D192ED03ull + len;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      x = Mix(x ^ w) + 0x632BE59BD9B4E019ull;
      y = Mix(y + w * 0x94D049BB133111EBull);
    }
    // The 0 to 7 bytes left over are packed into one last word, lowest byte first. An entry of 20
    // bytes gives two full words and a tail of 4 bytes; without a tail w stays 0 and the final mix
    // still runs.
    uint64_t w = 0;
    for (size_t k = 0; i < len; ++i, ++k) w |= uint64_t(p[i]) << (8 * k);
    a += Mix(x ^ w);
    b += Mix(y + w * 0x94D049BB133111EBull + 1);
    ++n;
  }
};

}  // namespace

// Regenerates the index entries from the records and compares them with the stored ones by
// position, then checks the Y file against the blocks found. Returns the first problem as German
// text, or an empty string when everything agrees. All entries of the X file are in memory at
// once; VerifySecondaryIndexStreaming avoids that.
std::string VerifySecondaryIndex(Table& t, const std::string& xPath, bool compareBlockHints) {
  const std::string xName = FilePart(xPath);
  SecondaryIndexDef def;
  try {
    // The definition comes out of the X file itself, so an unreadable one ends the check before
    // any record is collected.
    def = ReadSecondaryIndexDef(t, xPath);
  } catch (const EDBEngineError& e) {
    return "Indexdatei " + xName + ": " + e.what();
  }
  const Entries e = Collect(t, def);
  const Layout& l = e.l;
  if (def.unique) {
    // Uniqueness is judged on the entries made from the records, not on those in the file. The
    // result counts from 0 and is negative when there is no duplicate; the message counts from 1.
    const int64_t dup = FirstDuplicate(e);
    if (dup >= 0)
      return "Indexdatei " + xName + ": der Index ist eindeutig, aber der Wert von Eintrag " + std::to_string(dup + 1) +
             " kommt mehrfach vor";
  }

  DiskX d;
  if (std::string problem = ReadDiskX(xPath, d); !problem.empty()) return problem;
  // Equal record sizes are a precondition of the comparison below, which steps through both sides
  // with the same rs.
  if (d.h.recordSize != l.recordSize) return "Indexdatei " + xName + ": Satzlänge passt nicht zum Index";
  if (d.h.numRecords != d.n)
    return "Indexdatei " + xName + ": der Kopf nennt " + std::to_string(d.h.numRecords) + " Einträge, die Blöcke halten " +
           std::to_string(d.n);
  // Equal counts let the loop below use one index for both sides without running past the stored
  // records.
  if (d.n != e.n)
    return "Indexdatei " + xName + ": " + std::to_string(d.n) + " Einträge, die Tabelle hat " + std::to_string(e.n) +
           " Datensätze";
  const size_t rs = size_t(l.recordSize);
  // Comparison goes by position, so an entry that is missing, extra or misplaced shows up at the
  // first place where the two sequences part.
  for (uint32_t i = 0; i < e.n; ++i) {
    const uint8_t* have = d.recs.data() + size_t(i) * rs;
    const uint8_t* want = e.Rec(i);
    for (size_t f = 0; f < l.fields.size(); ++f) {
      // Without compareBlockHints a stale block number in a maintained index is accepted; in an
      // index that is not maintained the field is compared regardless.
      if (def.maintained && int(f) == l.blkNumField && !compareBlockHints) continue;
      const FieldDesc& fd = l.fields[f];
      // Stored bytes are compared, not sort weights, so two values that sort alike but differ in
      // bytes count as a deviation.
      if (std::memcmp(have + fd.offset, want + fd.offset, size_t(fd.width)) == 0) continue;
      std::string text = "Indexdatei " + xName + ": Eintrag " + std::to_string(i + 1) + " weicht im Feld '" +
                         FieldLabel(t, fd.name) + "' von den Daten ab";
      if (int(f) == l.blkNumField)
        text += " (gespeichert Block " + std::to_string(GetShort(have + fd.offset)) + ", aktuell Block " +
                std::to_string(GetShort(want + fd.offset)) + ")";
      return text;
    }
  }

  // The Y file: one entry per non-empty X block, in chain order.
  const std::string yPath = YPathFor(xPath);
  const std::string yName = FilePart(yPath);
  if (!FileExists(yPath)) return "Baumdatei " + yName + " fehlt";
  std::vector<IndexEntry> leaves;
  try {
    leaves = ReadIndexLeaves(yPath);
  } catch (const EDBEngineError& ex) {
    return "Baumdatei " + yName + ": " + ex.what();
  }
  // Two cursors move at different speeds: recStart passes every block, leaf only the non-empty
  // ones. With counts 3, 0, 2 the first block starts at record 0 and uses leaf 0, the second is
  // skipped, and the third starts at record 3 and uses leaf 1.
  size_t leaf = 0, recStart = 0;
  for (size_t b = 0; b < d.blocks.size(); ++b) {
    const int count = d.counts[b];
    const size_t first = recStart;
    recStart += size_t(count);
    if (count == 0) continue;
    if (leaf >= leaves.size())
      return "Baumdatei " + yName + ": Block " + std::to_string(d.blocks[b]) + " der Indexdatei fehlt";
    // The increment happens here, so the number put into the messages counts from 1.
    const IndexEntry& le = leaves[leaf++];
    const std::string where = "Baumdatei " + yName + ": Verweis " + std::to_string(leaf);
    // The length must be settled before the memcmp below, which reads keyWidth bytes from the
    // leaf's key.
    if (le.key.size() != size_t(l.keyWidth)) return "Baumdatei " + yName + ": Schlüssellänge passt nicht zum Index";
    if (le.child != d.blocks[b])
      return where + " zeigt auf Block " + std::to_string(le.child) + " statt " + std::to_string(d.blocks[b]);
    if (le.count != count)
      return where + " zählt " + std::to_string(le.count) + " Einträge statt " + std::to_string(count);
    // The key parts lie at the front of an entry, so the first keyWidth bytes of the block's first
    // record are what the leaf should repeat.
    if (std::memcmp(le.key.data(), d.recs.data() + first * rs, size_t(l.keyWidth)) != 0)
      return where + ": Schlüssel weicht vom ersten Eintrag des Blocks " + std::to_string(d.blocks[b]) + " ab";
  }
  // Leaves remaining after the last non-empty block point at nothing in the chain.
  if (leaf != leaves.size())
    return "Baumdatei " + yName + ": " + std::to_string(leaves.size()) + " Verweise, die Indexdatei hat " +
           std::to_string(leaf) + " belegte Blöcke";
  return {};
}

// Does the same check without holding the entries: it hashes those the records give and those the
// X file holds and compares the sums. Sums cannot see order, so the chain is also tested for
// ascending keys on the way. Only the first key of each non-empty block is kept, for the Y file.
// When the entries differ, VerifySecondaryIndex runs to name the place.
std::string VerifySecondaryIndexStreaming(Table& t, const std::string& xPath, bool compareBlockHints) {
  const std::string xName = FilePart(xPath);
  SecondaryIndexDef def;
  try {
    def = ReadSecondaryIndexDef(t, xPath);
  } catch (const EDBEngineError& e) {
    return "Indexdatei " + xName + ": " + e.what();
  }
  const Layout l = MakeLayout(t, def, false);
  const auto c = CollatorFor(t, l.parts);
  const size_t rs = size_t(l.recordSize);
  const std::span<const KeyPart> keyParts(l.parts);
  // The leading nsec parts alone decide uniqueness, while the full list of parts decides the
  // order.
  const std::span<const KeyPart> secParts(l.parts.data(), size_t(l.nsec));
  // The test of blkNum guards the two-byte memsets below, which use it as an offset into the
  // entry.
  const bool skipHint = def.maintained && !compareBlockHints && l.blkNum >= 0;
  // Whatever differs: the regenerating check tells where.
  const auto precisely = [&]() -> std::string {
    // A deviation found here must not end as an empty string, which callers read as "no problem";
    // if the full check finds nothing, a general message stands in.
    std::string p = VerifySecondaryIndex(t, xPath, compareBlockHints);
    return p.empty() ? "Indexdatei " + xName + ": die Einträge weichen von den Daten ab" : p;
  };

  // The entries the records give.
  EntrySums want;
  {
    Bytes x(rs, 0);
    const int tableRs = t.Header().recordSize;
    ForEachRecord(t, l, [&](const uint8_t* rec, uint16_t no, uint32_t pos, int r) {
      PutEntry(l, *c, rec, x.data(), no, pos, r, tableRs);
      // The same two bytes are blanked on the file's side, so block numbers that differ do not
      // change the sums.
      if (skipHint) std::memset(x.data() + l.blkNum, 0, 2);
      want.Add(x.data(), rs);
    });
  }

  // The X file, block by block along its chain.
  EntrySums have;
  std::vector<uint16_t> blocks;
  std::vector<int> counts;
  // Holds keyWidth bytes for each non-empty block, packed, so its index is not that of blocks and
  // counts.
  Bytes firstKeys;
  TableHeader h;
  try {
    File f(xPath, File::Mode::ReadOnly);
    const uint64_t size = f.Size();
    Bytes head(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)));
    f.ReadExact(0, head);
    h = DecodeHeader(head, size, xPath);
    // Checked before the walk, because everything below steps by rs, the size from the layout
    // rather than from the file's header.
    if (h.recordSize != l.recordSize) return "Indexdatei " + xName + ": Satzlänge passt nicht zum Index";
    const int capacity = h.RecordsPerBlock();
    std::vector<bool> seen(size_t(h.fileBlocks) + 1, false);
    Bytes block(size_t(h.BlockSize()));
    Bytes prev(rs, 0);
    bool havePrev = false;
    for (uint16_t no = h.firstBlock; no != 0;) {
      if (no > h.fileBlocks || seen[no])
        return "Indexdatei " + xName + ": Blockkette bei Block " + std::to_string(no) + " unterbrochen";
      seen[no] = true;
      const uint64_t off = h.BlockOffset(no);
      if (off + BlockHeader::kSize > size) return "Indexdatei " + xName + ": Block " + std::to_string(no) + " fehlt";
      const size_t got = f.ReadSome(off, block);
      if (const uint32_t key = h.EncryptionKey()) crypt::DecodeBlock(key, no, block);
      const BlockHeader bh = BlockHeader::Decode(block.data());
      if (bh.addDataSize < -int(rs) || (bh.addDataSize + int(rs)) % int(rs) != 0)
        return "Indexdatei " + xName + ": ungültige Belegung in Block " + std::to_string(no);
      const int count = bh.RecordCount(int(rs));
      // The buffer is not cleared between blocks here, so entries reaching past the bytes just
      // read would be leftovers of the previous block; comparing with got rules them out.
      if (count > capacity || BlockHeader::kSize + size_t(count) * rs > got)
        return "Indexdatei " + xName + ": Block " + std::to_string(no) + " zu voll";
      blocks.push_back(no);
      counts.push_back(count);
      // Taken before the loop blanks any block number, so the bytes are those stored in the file.
      if (count > 0)
        firstKeys.insert(firstKeys.end(), block.begin() + BlockHeader::kSize,
                         block.begin() + BlockHeader::kSize + l.keyWidth);
      for (int i = 0; i < count; ++i) {
        uint8_t* e = block.data() + BlockHeader::kSize + size_t(i) * rs;
        if (havePrev) {
          // Full keys must strictly ascend, also from the last entry of one block to the first of
          // the next, since prev outlives the block. Equal keys count as an error too.
          if (CompareKeys(*c, keyParts, prev.data(), e) >= 0) return precisely();
          // In ascending order equal values stand next to each other, so comparing neighbours
          // finds every duplicate.
          if (def.unique && CompareKeys(*c, secParts, prev.data(), e) == 0) return precisely();
        }
        // The copy is made before the block number is blanked, so the next comparison sees the
        // entry as stored.
        std::memcpy(prev.data(), e, rs);
        havePrev = true;
        if (skipHint) std::memset(e + l.blkNum, 0, 2);
        have.Add(e, rs);
      }
      no = bh.next;
    }
  } catch (const EDBEngineError& e) {
    return "Indexdatei " + xName + ": " + e.what();
  }
  if (h.numRecords != have.n)
    return "Indexdatei " + xName + ": der Kopf nennt " + std::to_string(h.numRecords) + " Einträge, die Blöcke halten " +
           std::to_string(have.n);
  // With the order already proven, equal counts and sums mean the same entries in the right
  // sequence, up to a hash collision.
  if (!(have == want)) return precisely();

  // The Y file: one entry per non-empty X block, in chain order.
  const std::string yPath = YPathFor(xPath);
  const std::string yName = FilePart(yPath);
  if (!FileExists(yPath)) return "Baumdatei " + yName + " fehlt";
  std::vector<IndexEntry> leaves;
  try {
    leaves = ReadIndexLeaves(yPath);
  } catch (const EDBEngineError& ex) {
    return "Baumdatei " + yName + ": " + ex.what();
  }
  // filled counts the non-empty blocks already matched and indexes firstKeys. With counts 3, 0, 2
  // the third block finds its key at offset 1 * keyWidth.
  size_t leaf = 0, filled = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (counts[b] == 0) continue;
    if (leaf >= leaves.size())
      return "Baumdatei " + yName + ": Block " + std::to_string(blocks[b]) + " der Indexdatei fehlt";
    const IndexEntry& le = leaves[leaf++];
    const std::string where = "Baumdatei " + yName + ": Verweis " + std::to_string(leaf);
    if (le.key.size() != size_t(l.keyWidth)) return "Baumdatei " + yName + ": Schlüssellänge passt nicht zum Index";
    if (le.child != blocks[b])
      return where + " zeigt auf Block " + std::to_string(le.child) + " statt " + std::to_string(blocks[b]);
    if (le.count != counts[b])
      return where + " zählt " + std::to_string(le.count) + " Einträge statt " + std::to_string(counts[b]);
    if (std::memcmp(le.key.data(), firstKeys.data() + filled * size_t(l.keyWidth), size_t(l.keyWidth)) != 0)
      return where + ": Schlüssel weicht vom ersten Eintrag des Blocks " + std::to_string(blocks[b]) + " ab";
    ++filled;
  }
  if (leaf != leaves.size())
    return "Baumdatei " + yName + ": " + std::to_string(leaves.size()) + " Verweise, die Indexdatei hat " +
           std::to_string(leaf) + " belegte Blöcke";
  return {};
}

}  // namespace kwt
