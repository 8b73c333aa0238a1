/*
 * Reads .MDX index files and builds them anew. ReadMdx checks the file's head and each tag's
 * header block, and ReadMdxTag then walks one tag's tree, relying on those checks for its offsets.
 * For writing, NewMdx prepares the head, slots and header blocks without any pages, and BuildMdx
 * lays out the whole file from such an MdxFile, new or read, plus the sorted entries of each tag.
 * Pages are numbered from the start of the file, and a node or tag header takes one block of
 * pagesPerBlock pages.
 */
#include "engine/dbase/mdx_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>

#include "engine/ascii.h"
#include "engine/dbase/dbf_error.h"
#include "engine/dbase/index_key.h"

namespace kwt::dbase {

namespace {

constexpr uint8_t kVersion = 2;
constexpr size_t kSlotSize = 32;
constexpr size_t kTagTable = 512;
constexpr uint8_t kKeyFormat = 0x10;
constexpr uint8_t kDescendingBit = 0x08;
constexpr uint8_t kUniqueBit = 0x40;
constexpr uint8_t kMagic1B = 0x1B;
constexpr uint8_t kSlotMark = 0x02;  // slot byte 19, 0x02 in every file seen
constexpr size_t kExprOffset = 24;
constexpr size_t kExprBytes = 221;
constexpr size_t kForOffset = 762;
constexpr size_t kForBytes = 220;
constexpr size_t kNodeHead = 8;
constexpr int kMaxDepth = 32;

std::string CString(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void Today(uint8_t* p) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900, so 2024 is 124 and is stored as 24.
  p[0] = uint8_t(tm.tm_year % 100);
  p[1] = uint8_t(tm.tm_mon + 1);
  p[2] = uint8_t(tm.tm_mday);
}

// Record number plus key, rounded up to a multiple of 4: a 10-byte key takes 16 bytes, an 8-byte
// key 12.
uint16_t ItemLength(uint16_t keyLength) { return uint16_t((keyLength + 4 + 3) / 4 * 4); }

}  // namespace

MdxFile ReadMdx(const File& f) {
  const std::string& path = f.Path();
  const uint64_t size = f.Size();
  MdxFile m;
  if (size < kMdxHeadPages * kMdxPage) Fail(dbierr::kCorruptIndex, path, "Die Indexdatei ist zu kurz für einen MDX-Kopf.");
  m.head.resize(kMdxHeadPages * kMdxPage);
  f.ReadExact(0, m.head);
  const uint8_t* h = m.head.data();
  if (h[0] != kVersion) Fail(dbierr::kCorruptIndex, path, "Die Datei ist kein MDX-Index (Version " + std::to_string(h[0]) + ").");
  m.pagesPerBlock = getLE16(h + 20);
  m.blockSize = getLE16(h + 22);
  if (m.pagesPerBlock == 0 || m.pagesPerBlock > 32 || m.blockSize != m.pagesPerBlock * kMdxPage)
    Fail(dbierr::kCorruptIndex, path, "Die Blockgröße des Index ist ungültig.");
  const uint16_t used = getLE16(h + 28);
  if (used > kMdxMaxTags || h[26] != kSlotSize) Fail(dbierr::kCorruptIndex, path, "Die Tag-Tabelle des Index ist ungültig.");
  // The slot at index 0 is not a tag; the first tag's slot lies at 512 + 32 = 544.
  for (size_t i = 1; i <= used; ++i) {
    MdxTag t;
    const uint8_t* s = h + kTagTable + kSlotSize * i;
    t.slot.assign(s, s + kSlotSize);
    t.headerPage = getLE32(s);
    t.def.name = CString(s + 4, 11);
    // The 64-bit product keeps a large page number from wrapping around into the file.
    if (t.headerPage < kMdxHeadPages || uint64_t(t.headerPage) * kMdxPage + m.blockSize > size)
      Fail(dbierr::kCorruptIndex, path, "Der Kopf des Tags " + t.def.name + " liegt außerhalb der Datei.");
    t.header.resize(m.blockSize);
    f.ReadExact(uint64_t(t.headerPage) * kMdxPage, t.header);
    const uint8_t* th = t.header.data();
    t.rootPage = getLE32(th);
    t.def.descending = th[8] & kDescendingBit;
    // Either mark is enough here; BuildMdx writes both.
    t.def.unique = (th[8] & kUniqueBit) || th[23] != 0;
    t.def.keyType = char(th[9]);
    t.def.keyLength = getLE16(th + 12);
    t.maxKeys = getLE16(th + 14);
    t.itemLength = getLE16(th + 18);
    t.def.expr = CString(th + kExprOffset, kExprBytes);
    if (th[245] && m.blockSize > kForOffset) t.def.forExpr = CString(th + kForOffset, std::min<size_t>(kForBytes, m.blockSize - kForOffset));
    // ReadMdxTag indexes into nodes without further tests, so the block must hold the node head,
    // maxKeys items and the 4-byte page number after the last one.
    if (t.def.keyLength == 0 || t.itemLength < t.def.keyLength + 4 || t.maxKeys == 0 ||
        kNodeHead + size_t(t.maxKeys) * t.itemLength + 4 > m.blockSize ||
        (t.def.keyType != 'C' && t.def.keyType != 'N' && t.def.keyType != 'D'))
      Fail(dbierr::kCorruptIndex, path, "Der Kopf des Tags " + t.def.name + " ist ungültig.");
    m.tags.push_back(std::move(t));
  }
  return m;
}

// Returns the entries in tree order, leaves from left to right. Keys in interior nodes only guide
// searches and are not returned.
std::vector<KeyEntry> ReadMdxTag(const File& f, const MdxFile& m, const MdxTag& t) {
  const std::string& path = f.Path();
  const uint64_t size = f.Size();
  std::vector<KeyEntry> out;
  std::set<uint32_t> seen;
  Bytes node(m.blockSize);
  std::function<void(uint32_t, int)> walk = [&](uint32_t page, int depth) {
    const std::string where = "Tag " + t.def.name + ", Seite " + std::to_string(page) + ": ";
    // A page reached twice means a loop or a shared subtree; the depth limit also bounds the
    // recursion.
    if (depth > kMaxDepth || !seen.insert(page).second) Fail(dbierr::kCorruptIndex, path, where + "Der Baum hat eine Schleife.");
    if (page < kMdxHeadPages || uint64_t(page) * kMdxPage + m.blockSize > size)
      Fail(dbierr::kCorruptIndex, path, where + "Die Seite liegt außerhalb der Datei.");
    f.ReadExact(uint64_t(page) * kMdxPage, node);
    const uint32_t n = getLE32(node.data());
    if (n > t.maxKeys) Fail(dbierr::kCorruptIndex, path, where + "Der Knoten hat mehr Schlüssel, als hineinpassen.");
    // The word after the last item tells the node kinds apart: 0 in a leaf, the page of the last
    // child in an interior node.
    const uint32_t last = getLE32(node.data() + kNodeHead + size_t(n) * t.itemLength);
    if (last == 0) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = node.data() + kNodeHead + size_t(i) * t.itemLength;
        out.push_back({Bytes(e + 4, e + 4 + t.def.keyLength), getLE32(e)});
      }
      return;
    }
    // The child pages are copied out first because the recursive calls read into the same node
    // buffer.
    std::vector<uint32_t> kids;
    for (uint32_t i = 0; i < n; ++i) kids.push_back(getLE32(node.data() + kNodeHead + size_t(i) * t.itemLength));
    kids.push_back(last);
    for (uint32_t k : kids) walk(k, depth + 1);
  };
  walk(t.rootPage, 0);
  return out;
}

MdxFile NewMdx(const std::string& tableStem, const std::vector<IndexDef>& defs, uint8_t ldid) {
  if (defs.size() > kMdxMaxTags) Fail(dbierr::kInvalidParam, {}, "Ein MDX-Index fasst höchstens 47 Tags.");
  MdxFile m;
  m.head.assign(kMdxHeadPages * kMdxPage, 0);
  uint8_t* h = m.head.data();
  h[0] = kVersion;
  Today(h + 1);
  for (size_t i = 0; i < 16 && i < tableStem.size(); ++i) h[4 + i] = uint8_t(AsciiUpper(tableStem[i]));
  putLE16(h + 20, m.pagesPerBlock);
  putLE16(h + 22, uint16_t(m.blockSize));
  h[24] = 1;
  h[25] = kMdxTagSlots;
  h[26] = kSlotSize;
  h[31] = ldid ? ldid : kMagic1B;
  for (const IndexDef& d : defs) {
    MdxTag t;
    t.def = d;
    // Numeric and date keys have a fixed size, whatever length the caller gave.
    if (t.def.keyType == 'N') t.def.keyLength = uint16_t(kMdxNumberKey);
    if (t.def.keyType == 'D') t.def.keyLength = 8;
    t.itemLength = ItemLength(t.def.keyLength);
    // The 12 bytes are the 8-byte node head and the last page number. In a 1024-byte block,
    // 16-byte items give 1012 / 16 = 63 keys.
    t.maxKeys = uint16_t((m.blockSize - 12) / t.itemLength);
    t.slot.assign(kSlotSize, 0);
    // Ten bytes at most, so the 11-byte name in the slot keeps a closing NUL.
    std::memcpy(t.slot.data() + 4, d.name.data(), std::min<size_t>(d.name.size(), 10));
    t.slot[15] = kKeyFormat;
    t.slot[19] = kSlotMark;
    t.slot[20] = uint8_t(t.def.keyType);
    t.header.assign(m.blockSize, 0);
    uint8_t* th = t.header.data();
    th[11] = kMagic1B;
    std::memcpy(th + kExprOffset, d.expr.data(), std::min(d.expr.size(), kExprBytes - 1));
    if (!d.forExpr.empty()) {
      th[245] = 1;
      std::memcpy(th + kForOffset, d.forExpr.data(), std::min(d.forExpr.size(), kForBytes - 1));
    }
    m.tags.push_back(std::move(t));
  }
  return m;
}

// Expects one entry list per tag in the order of base.tags, already sorted, since entries are
// packed as they come. Expressions and slot names are taken from the stored header and slot bytes;
// changing def.expr, def.forExpr or def.name alone does not alter them in the file.
Bytes BuildMdx(const MdxFile& base, const std::vector<std::vector<KeyEntry>>& keys) {
  const uint32_t ppb = base.pagesPerBlock, bs = base.blockSize;
  Bytes out(base.head);
  uint32_t nextPage = kMdxHeadPages;
  auto alloc = [&] {
    const uint32_t p = nextPage;
    nextPage += ppb;
    // Growing may move the buffer, so a pointer from at() holds only until the next alloc. New
    // blocks are zero, which gives leaves their closing 0 and short keys their fill.
    out.resize(size_t(nextPage) * kMdxPage, 0);
    return p;
  };
  auto at = [&](uint32_t page) { return out.data() + size_t(page) * kMdxPage; };
  // Tag names form a binary search tree over the slots (1-based links).
  std::vector<uint8_t> left(base.tags.size(), 0), right(base.tags.size(), 0), parent(base.tags.size(), 0);
  for (size_t i = 1; i < base.tags.size(); ++i) {
    size_t w = 0;
    for (;;) {
      // The first tag is the root, and 0 means no link. For NAME, CITY, ZIP the root gets left 2
      // and right 3, and both others get parent 1.
      auto& link = base.tags[i].def.name < base.tags[w].def.name ? left[w] : right[w];
      if (link == 0) {
        link = uint8_t(i + 1);
        parent[i] = uint8_t(w + 1);
        break;
      }
      w = size_t(link - 1);
    }
  }
  // Slots past the tags in use keep what they held (dBase leaves old bytes
  // there); the count at 28-29 says how many are used.
  for (size_t i = 0; i < base.tags.size(); ++i) {
    const MdxTag& t = base.tags[i];
    const std::vector<KeyEntry>& entries = keys[i];
    // The header block comes before its tag's nodes but is filled last, when the root and leaf
    // pages are known.
    const uint32_t headerPage = alloc();
    Bytes th = t.header;
    th.resize(bs, 0);
    // Leaves, then interior levels until one node is left.
    struct Built {
      uint32_t page;
      // Points into the caller's keys, so it stays valid while levels are replaced. It is null
      // only for the leaf of an empty tag, which never gets a parent.
      const Bytes* lastKey;
    };
    std::vector<Built> level;
    const size_t perLeaf = t.maxKeys;
    // An empty tag still gets one leaf with 0 keys, so that it has a root. With 63 keys per leaf,
    // 130 entries make leaves of 63, 63 and 4.
    for (size_t s = 0; s < entries.size() || level.empty(); s += perLeaf) {
      const uint32_t page = alloc();
      uint8_t* node = at(page);
      const size_t n = std::min(perLeaf, entries.size() - std::min(s, entries.size()));
      putLE32(node, uint32_t(n));
      for (size_t k = 0; k < n; ++k) {
        uint8_t* e = node + kNodeHead + k * t.itemLength;
        putLE32(e, entries[s + k].recno);
        const Bytes& key = entries[s + k].key;
        std::memcpy(e + 4, key.data(), std::min<size_t>(key.size(), t.def.keyLength));
      }
      level.push_back({page, n ? &entries[s + n - 1].key : nullptr});
      if (entries.empty()) break;
    }
    const uint32_t firstLeaf = level.front().page, lastLeaf = level.back().page;
    while (level.size() > 1) {
      std::vector<Built> up;
      // Children spread evenly over the nodes of the level (no node with
      // a single child).
      const size_t perNode = size_t(t.maxKeys) + 1;
      const size_t nodes = (level.size() + perNode - 1) / perNode;
      // s keeps equal to size * j / nodes, so the step must be computed before j advances. With 63
      // keys per node, 65 leaves need two parents, which get 32 and 33 children instead of 64 and
      // 1.
      for (size_t s = 0, j = 0; s < level.size(); s += (level.size() * (j + 1) / nodes) - (level.size() * j / nodes), ++j) {
        const size_t kids = (level.size() * (j + 1) / nodes) - (level.size() * j / nodes);
        const uint32_t page = alloc();
        uint8_t* node = at(page);
        // The count covers keys, not children: the last child has a page number but no key.
        putLE32(node, uint32_t(kids - 1));
        for (size_t k = 0; k + 1 < kids; ++k) {
          uint8_t* e = node + kNodeHead + k * t.itemLength;
          putLE32(e, level[s + k].page);
          // The separator is the highest-placed key below that child, carried up from its last
          // leaf.
          const Bytes& key = *level[s + k].lastKey;
          std::memcpy(e + 4, key.data(), std::min<size_t>(key.size(), t.def.keyLength));
        }
        putLE32(node + kNodeHead + (kids - 1) * t.itemLength, level[s + kids - 1].page);
        up.push_back({page, level[s + kids - 1].lastKey});
      }
      level = std::move(up);
    }
    uint8_t* p = th.data();
    putLE32(p, level.front().page);
    // Pages used by the nodes without the header block: three leaves and a root at 2 pages per
    // block give 8.
    putLE32(p + 4, nextPage - headerPage - ppb);
    p[8] = uint8_t(kKeyFormat | (t.def.descending ? kDescendingBit : 0) | (t.def.unique ? kUniqueBit : 0));
    p[9] = uint8_t(t.def.keyType);
    putLE16(p + 12, t.def.keyLength);
    putLE16(p + 14, t.maxKeys);
    putLE16(p + 16, t.def.keyType == 'D' ? 1 : 0);
    putLE16(p + 18, t.itemLength);
    // Changes with every build and wraps from 255 to 0.
    p[20] = uint8_t(p[20] + 1);
    p[23] = t.def.unique ? 1 : 0;
    p[246] = entries.empty() ? 0 : 1;
    putLE32(p + 248, firstLeaf);
    putLE32(p + 252, lastLeaf);
    Today(p + 257);
    std::memcpy(at(headerPage), th.data(), bs);
    // Slot i + 1 again, matching ReadMdx. The stored slot is copied first, then the header page,
    // tree links and key type are replaced.
    uint8_t* slot = out.data() + kTagTable + kSlotSize * (i + 1);
    std::memcpy(slot, t.slot.data(), kSlotSize);
    putLE32(slot, headerPage);
    slot[16] = left[i];
    slot[17] = right[i];
    slot[18] = parent[i];
    slot[20] = uint8_t(t.def.keyType);
  }
  uint8_t* h = out.data();
  putLE16(h + 28, uint16_t(base.tags.size()));
  // Every block is allocated by now, so this is the file's length in pages.
  putLE32(h + 32, nextPage);
  putLE32(h + 36, 0);
  putLE32(h + 40, 0);
  Today(h + 44);
  return out;
}

}  // namespace kwt::dbase
