/*
 * Reads an .NDX into a key list and builds a whole new file from such a list; a tree is never
 * changed in place. ReadNdxKeys relies on the header checks of ReadNdx as it walks down from the
 * root. BuildNdx starts from the header that ReadNdx or NewNdx left, fills leaves in the order of
 * the keys, which must already be sorted, and stacks interior levels on them until one block
 * remains as the root.
 */
#include "engine/dbase/ndx_file.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "engine/dbase/dbf_error.h"

namespace kwt::dbase {

namespace {
constexpr size_t kExprOffset = 24;
constexpr size_t kNodeHead = 4;
constexpr int kMaxDepth = 32;
}  // namespace

NdxFile ReadNdx(const File& f) {
  const std::string& path = f.Path();
  NdxFile n;
  if (f.Size() < kNdxBlock) Fail(dbierr::kCorruptIndex, path, "Die Indexdatei ist zu kurz für einen NDX-Kopf.");
  n.header.resize(kNdxBlock);
  f.ReadExact(0, n.header);
  const uint8_t* h = n.header.data();
  n.root = getLE32(h);
  n.def.keyLength = getLE16(h + 12);
  n.maxKeys = getLE16(h + 14);
  // Date indexes come back as 'N' too; BuildNdx writes 1 for both, so the stored type survives a
  // rebuild.
  n.def.keyType = getLE16(h + 16) ? 'N' : 'C';
  n.entryLength = getLE16(h + 18);
  n.def.unique = h[23] != 0;
  size_t e = kExprOffset;
  while (e < kNdxBlock && h[e] != 0) ++e;
  n.def.expr.assign(reinterpret_cast<const char*>(h + kExprOffset), e - kExprOffset);
  // These bounds keep every entry below maxKeys inside the block: 30 entries of 16 bytes after the
  // 4-byte head end at 484.
  if (n.def.keyLength == 0 || n.entryLength < n.def.keyLength + 8 || n.maxKeys == 0 ||
      kNodeHead + size_t(n.maxKeys) * n.entryLength > kNdxBlock)
    Fail(dbierr::kCorruptIndex, path, "Der Kopf des NDX-Index ist ungültig.");
  return n;
}

std::vector<KeyEntry> ReadNdxKeys(const File& f, const NdxFile& n) {
  const std::string& path = f.Path();
  const uint64_t size = f.Size();
  std::vector<KeyEntry> out;
  std::set<uint32_t> seen;
  Bytes node(kNdxBlock);
  std::function<void(uint32_t, int)> walk = [&](uint32_t block, int depth) {
    const std::string where = "Block " + std::to_string(block) + ": ";
    // A block reached twice is refused even without a true loop, as when two parents share a
    // child.
    if (depth > kMaxDepth || !seen.insert(block).second) Fail(dbierr::kCorruptIndex, path, where + "Der Baum hat eine Schleife.");
    if (block == 0 || uint64_t(block + 1) * kNdxBlock > size)
      Fail(dbierr::kCorruptIndex, path, where + "Der Block liegt außerhalb der Datei.");
    f.ReadExact(uint64_t(block) * kNdxBlock, node);
    const uint32_t count = getLE32(node.data());
    if (count > n.maxKeys) Fail(dbierr::kCorruptIndex, path, where + "Der Knoten hat mehr Schlüssel, als hineinpassen.");
    const bool leaf = count == 0 || getLE32(node.data() + kNodeHead) == 0;
    if (leaf) {
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = node.data() + kNodeHead + size_t(i) * n.entryLength;
        out.push_back({Bytes(e + 8, e + 8 + n.def.keyLength), getLE32(e + 4)});
      }
      return;
    }
    // The child numbers are copied out before the descent because each call of walk reads into the
    // same node buffer.
    std::vector<uint32_t> kids;
    for (uint32_t i = 0; i <= count && kNodeHead + size_t(i + 1) * n.entryLength <= kNdxBlock; ++i)
      kids.push_back(getLE32(node.data() + kNodeHead + size_t(i) * n.entryLength));
    for (uint32_t k : kids) walk(k, depth + 1);
  };
  walk(n.root, 0);
  return out;
}

NdxFile NewNdx(const IndexDef& def) {
  NdxFile n;
  n.def = def;
  if (def.keyType != 'C') n.def.keyLength = 8;
  // An 8-byte key gives entries of 16 bytes; 508 / 16 is 31, and one entry is held back for an
  // interior node's last child, which leaves 30 keys.
  n.entryLength = uint16_t((n.def.keyLength + 8 + 3) / 4 * 4);
  n.maxKeys = uint16_t((kNdxBlock - kNodeHead) / n.entryLength - 1);
  n.header.assign(kNdxBlock, 0);
  // At most 487 bytes are copied, so a zero still ends the expression for ReadNdx.
  std::memcpy(n.header.data() + kExprOffset, def.expr.data(), std::min(def.expr.size(), kNdxBlock - kExprOffset - 1));
  return n;
}

Bytes BuildNdx(const NdxFile& base, const std::vector<KeyEntry>& keys) {
  Bytes out(base.header);
  out.resize(kNdxBlock, 0);
  uint32_t next = 1;
  // Growing out may move its storage, so a node pointer must be taken with at() after the alloc.
  // New blocks are zeroed, which gives leaves their child number 0 and pads short keys.
  auto alloc = [&] {
    out.resize(size_t(next + 1) * kNdxBlock, 0);
    return next++;
  };
  auto at = [&](uint32_t b) { return out.data() + size_t(b) * kNdxBlock; };
  struct Built {
    uint32_t block;
    const Bytes* lastKey;
  };
  std::vector<Built> level;
  const size_t perLeaf = base.maxKeys;
  // An empty key list still makes one pass, so the file gets an empty leaf as its root.
  for (size_t s = 0; s < keys.size() || level.empty(); s += perLeaf) {
    const uint32_t b = alloc();
    uint8_t* node = at(b);
    const size_t n = std::min(perLeaf, keys.size() - std::min(s, keys.size()));
    putLE32(node, uint32_t(n));
    for (size_t k = 0; k < n; ++k) {
      uint8_t* e = node + kNodeHead + k * base.entryLength;
      putLE32(e + 4, keys[s + k].recno);
      std::memcpy(e + 8, keys[s + k].key.data(), std::min<size_t>(keys[s + k].key.size(), base.def.keyLength));
    }
    level.push_back({b, n ? &keys[s + n - 1].key : nullptr});
    if (keys.empty()) break;
  }
  while (level.size() > 1) {
    std::vector<Built> up;
    const size_t perNode = size_t(base.maxKeys);  // children, the last in entry n + 1
    const size_t nodes = (level.size() + perNode - 1) / perNode;
    for (size_t j = 0, s = 0; j < nodes; ++j) {
      // Shares the children out evenly. With 31 children and 30 per node, filling in order would
      // leave 30 and 1, and a node with one child has key count 0, which ReadNdxKeys takes for a
      // leaf; this gives 15 and 16.
      const size_t kids = level.size() * (j + 1) / nodes - level.size() * j / nodes;
      const uint32_t b = alloc();
      uint8_t* node = at(b);
      putLE32(node, uint32_t(kids - 1));
      for (size_t k = 0; k < kids; ++k) {
        uint8_t* e = node + kNodeHead + k * base.entryLength;
        putLE32(e, level[s + k].block);
        // The last child's key is not stored here but passed up in lastKey for the parent level.
        if (k + 1 < kids)
          std::memcpy(e + 8, level[s + k].lastKey->data(), std::min<size_t>(level[s + k].lastKey->size(), base.def.keyLength));
      }
      up.push_back({b, level[s + kids - 1].lastKey});
      s += kids;
    }
    level = std::move(up);
  }
  uint8_t* h = out.data();
  putLE32(h, level.front().block);
  putLE32(h + 4, next);
  putLE16(h + 12, base.def.keyLength);
  putLE16(h + 14, base.maxKeys);
  putLE16(h + 16, base.def.keyType == 'C' ? 0 : 1);
  putLE16(h + 18, base.entryLength);
  h[20] = uint8_t(h[20] + 1);
  h[23] = base.def.unique ? 1 : 0;
  return out;
}

}  // namespace kwt::dbase
