// The entries of a secondary index: the X record layout of a definition,
// the entries of a table's records in it and their sorted order (a radix
// sort of normalized keys under a byte order, a collated sort otherwise).
#include "engine/paradox/secondary_index.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <span>

#include "engine/errors.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/key_compare.h"
#include "engine/paradox/secondary_index_internal.h"
#include "engine/paradox/table.h"
#include "engine/text/collation.h"
#include "engine/text/sort_order.h"

namespace kwt {

using namespace secondary_detail;

namespace {

constexpr const char* kBlkNum = "Blk Num";
constexpr const char* kTupNo = "Tup No";
constexpr const char* kTupOffset = "Tup Offset";
constexpr int kMaxShort = 32767;     // largest value of an S field

FieldDesc MakeField(const char* name, PxType type, uint8_t size) {
  FieldDesc f;
  f.name = name;
  f.type = type;
  f.size = size;
  f.width = FieldWidth(type, size);
  return f;
}

// Under a byte order the key parts of a record can be turned into bytes
// whose plain comparison is the order of CompareKeys: Alpha values end at
// their first NUL (zeros after it), case-insensitive parts upper-cased as the
// collator compares them, descending parts inverted. Writes the key of `rec`
// (the parts lie at the start of the record) to `out`.
void NormalizeKey(const KeyCollator& c, const std::vector<KeyPart>& parts, const uint8_t* rec, uint8_t* out) {
  for (const KeyPart& p : parts) {
    const size_t w = size_t(p.field.width);
    const uint8_t* src = rec + p.field.offset;
    uint8_t* dst = out + p.field.offset;
    if (p.field.type == PxType::Alpha) {
      const void* nul = std::memchr(src, 0, w);
      const size_t len = nul ? size_t(static_cast<const uint8_t*>(nul) - src) : w;
      if (p.caseInsensitive) {
        const std::string u = c.Upper({reinterpret_cast<const char*>(src), len});
        std::memcpy(dst, u.data(), len);
      } else {
        std::memmove(dst, src, len);
      }
      std::memset(dst + len, 0, w - len);
    } else {
      std::memmove(dst, src, w);
    }
    if (p.descending)
      for (size_t i = 0; i < w; ++i) dst[i] = uint8_t(~dst[i]);
  }
}
// Sorting by normalized keys: an entry carries the 8 key bytes that follow
// the prefix all keys share, as a number that compares like those bytes.
// A stable radix sort by that number keeps entries equal in it in table
// order; runs of them are then sorted by the rest of their keys.
struct SortItem {
  uint64_t key;
  uint32_t pos;
};

uint64_t LoadBE(const uint8_t* p, size_t avail) {
  if (avail >= 8) return getBE64(p);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < avail ? p[i] : 0);
  return v;
}

// Sorts the `n` items at `a` stably by the low `bytes` bytes of their keys
// (the bytes above are equal), using `tmp` (room for `n`) as scratch. Large
// ranges are split by their highest byte first, until the parts fit in the
// cache; those are sorted least significant byte first.
void RadixSort(SortItem* a, SortItem* tmp, size_t n, int bytes) {
  if (n < 2 || bytes == 0) return;
  if (n <= 32) {
    for (size_t i = 1; i < n; ++i) {
      const SortItem v = a[i];
      size_t j = i;
      for (; j > 0 && a[j - 1].key > v.key; --j) a[j] = a[j - 1];
      a[j] = v;
    }
    return;
  }
  constexpr size_t kInCache = size_t(1) << 15;  // items: 512 KiB
  if (n > kInCache) {
    const int d = bytes - 1;
    size_t next[256] = {};
    for (size_t i = 0; i < n; ++i) ++next[(a[i].key >> (8 * d)) & 0xFF];
    if (next[(a[0].key >> (8 * d)) & 0xFF] == n) return RadixSort(a, tmp, n, d);
    size_t at = 0;
    size_t starts[257];
    for (int v = 0; v < 256; ++v) {
      starts[v] = at;
      at += next[v];
      next[v] = starts[v];
    }
    starts[256] = n;
    for (size_t i = 0; i < n; ++i) tmp[next[(a[i].key >> (8 * d)) & 0xFF]++] = a[i];
    for (int v = 0; v < 256; ++v) {
      const size_t from = starts[v], len = starts[v + 1] - starts[v];
      if (len == 0) continue;
      RadixSort(tmp + from, a + from, len, d);
      std::memcpy(a + from, tmp + from, len * sizeof(SortItem));
    }
    return;
  }
  size_t counts[8][256] = {};
  for (size_t i = 0; i < n; ++i)
    for (int d = 0; d < bytes; ++d) ++counts[d][(a[i].key >> (8 * d)) & 0xFF];
  // Least significant byte first; a byte all keys share needs no pass.
  SortItem* from = a;
  SortItem* to = tmp;
  for (int d = 0; d < bytes; ++d) {
    if (counts[d][(from[0].key >> (8 * d)) & 0xFF] == n) continue;
    size_t next[256];
    size_t at = 0;
    for (int v = 0; v < 256; ++v) {
      next[v] = at;
      at += counts[d][v];
    }
    for (size_t i = 0; i < n; ++i) to[next[(from[i].key >> (8 * d)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != a) std::memcpy(a, from, n * sizeof(SortItem));
}

// `shared`: the count of leading key bytes all keys share when known, else
// SIZE_MAX.
std::vector<uint32_t> SortNormalized(const uint8_t* keys, size_t stride, size_t kw, uint32_t n,
                                     size_t shared = SIZE_MAX) {
  // The prefix every key shares decides nothing.
  size_t skip = n ? std::min(kw, shared) : 0;
  for (uint32_t i = 1; i < n && skip > 0 && shared == SIZE_MAX; ++i) {
    const uint8_t* a = keys;
    const uint8_t* b = keys + size_t(i) * stride;
    if (std::memcmp(a, b, skip) == 0) continue;
    size_t j = 0;
    while (j < skip && a[j] == b[j]) ++j;
    skip = j;
  }
  const size_t avail = kw - skip;
  const size_t restAt = skip + std::min<size_t>(avail, 8);
  const size_t rest = kw - restAt;
  std::vector<SortItem> items(n), spare(n);
  for (uint32_t i = 0; i < n; ++i) items[i] = {LoadBE(keys + size_t(i) * stride + skip, avail), i};
  RadixSort(items.data(), spare.data(), n, 8);
  SortItem* from = items.data();
  if (rest) {
    for (uint32_t i = 0; i < n;) {
      uint32_t j = i + 1;
      while (j < n && from[j].key == from[i].key) ++j;
      if (j - i > 1)
        std::sort(from + i, from + j, [&](const SortItem& x, const SortItem& y) {
          const int r = std::memcmp(keys + size_t(x.pos) * stride + restAt, keys + size_t(y.pos) * stride + restAt, rest);
          return r != 0 ? r < 0 : x.pos < y.pos;
        });
      i = j;
    }
  }
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = from[i].pos;
  return order;
}

}  // namespace

namespace secondary_detail {

Layout MakeLayout(const Table& t, const SecondaryIndexDef& def, bool orderOnly) {
  const auto& tf = t.Fields();
  Layout l;
  const auto add = [&l](FieldDesc f) {
    f.offset = l.recordSize;
    l.recordSize += f.width;
    l.fields.push_back(std::move(f));
    return l.fields.back().offset;
  };
  const auto copy = [&](const FieldDesc& src, bool upper) {
    const int to = add(src);
    l.copies.push_back({src.offset, to, src.width, upper});
  };
  for (int f : def.fields) {
    const FieldDesc& src = tf[size_t(f)];
    copy(src, def.caseInsensitive && src.type == PxType::Alpha);
  }
  l.nsec = int(def.fields.size());
  if (def.maintained) {
    for (int i = 0; i < t.KeyFieldCount(); ++i) copy(tf[size_t(i)], false);
    l.keyFields = int(l.fields.size());
    if (!orderOnly) {
      l.blkNumField = int(l.fields.size());
      l.blkNum = add(MakeField(kBlkNum, PxType::Short, 2));
    }
  } else if (!orderOnly) {
    l.tupNo = add(MakeField(kTupNo, PxType::Long, 4));
    l.blkNumField = int(l.fields.size());
    l.blkNum = add(MakeField(kBlkNum, PxType::Short, 2));
    l.tupOffset = add(MakeField(kTupOffset, PxType::Short, 2));
    l.keyFields = l.nsec + 2;
  } else {
    l.keyFields = l.nsec;
  }
  for (int i = 0; i < l.keyFields; ++i) {
    KeyPart p{l.fields[size_t(i)]};
    if (i < l.nsec) {
      p.descending = def.Descending(size_t(i));
      p.caseInsensitive = def.caseInsensitive && p.field.type == PxType::Alpha;
    }
    l.parts.push_back(p);
    l.keyWidth += p.field.width;
  }
  return l;
}

std::shared_ptr<const KeyCollator> CollatorFor(const Table& t, const std::vector<KeyPart>& parts) {
  try {
    return KeyCollator::For(t.Driver(), t.CodepageNumber());
  } catch (const EDBEngineError& e) {
    if (e.Code() != dbierr::kUnknownSortOrder) throw;
    for (const KeyPart& p : parts)
      if (p.field.type == PxType::Alpha) throw;
    return KeyCollator::For(*DriverByName("ascii"), 437);
  }
}

void CheckBlockNumber(const std::string& path, const Layout& l, uint16_t no) {
  if (l.blkNum >= 0 && no > kMaxShort)
    RaiseEngine(dbierr::kTableFull,
                "Datei: " + path + " (Blocknummer " + std::to_string(no) + " zu groß für einen Sekundärindex)");
}

void Gather(Table& t, const Layout& l, const KeyCollator& c, Bytes& out) {
  t.ReadWholeChain();  // the count must be the chain's
  const uint32_t n = t.RecordCount();
  const size_t rs = size_t(l.recordSize);
  out.assign(size_t(n) * rs, 0);
  const int tableRs = t.Header().recordSize;
  const uint32_t walked = ForEachRecord(t, l, [&](const uint8_t* rec, uint16_t no, uint32_t pos, int r) {
    PutEntry(l, c, rec, out.data() + size_t(pos) * rs, no, pos, r, tableRs);
  });
  if (walked != n) RaiseEngine(dbierr::kCorruptData, "Datei: " + t.Path() + " (Satzanzahl stimmt nicht)");
}

bool KeyIsNormal(const std::vector<KeyPart>& parts, const uint8_t* rec) {
  static const uint8_t zeros[256] = {};
  for (const KeyPart& p : parts) {
    if (p.field.type != PxType::Alpha) continue;
    const uint8_t* src = rec + p.field.offset;
    const size_t w = size_t(p.field.width);
    const void* nul = std::memchr(src, 0, w);
    if (!nul) continue;
    const size_t tail = size_t(src + w - static_cast<const uint8_t*>(nul));
    if (tail > sizeof zeros || std::memcmp(nul, zeros, tail) != 0) return false;
  }
  return true;
}

std::vector<uint32_t> SortPositions(const KeyCollator& c, const std::vector<KeyPart>& parts, Bytes& recs, size_t rs,
                                    uint32_t n, bool overwrite, const KnownKeys* known) {
  if (c.ByteOrder()) {
    size_t kw = 0;
    for (const KeyPart& p : parts) kw = std::max(kw, size_t(p.field.offset + p.field.width));
    Bytes own;
    uint8_t* keys = recs.data();
    size_t stride = rs;
    if (!overwrite) {
      // Keys that are their own normalized form (what writers usually
      // store: zeros after the text) are sorted where they are.
      bool normal = true;
      for (const KeyPart& p : parts) normal = normal && !p.descending && !p.caseInsensitive;
      if (known) {
        normal = normal && known->normal;
        if (normal) return SortNormalized(recs.data(), rs, kw, n, known->shared);
      }
      for (uint32_t i = 0; normal && i < n; ++i) normal = KeyIsNormal(parts, recs.data() + size_t(i) * rs);
      if (normal) return SortNormalized(recs.data(), rs, kw, n);
      own.resize(size_t(n) * kw);
      keys = own.data();
      stride = kw;
    }
    for (uint32_t i = 0; i < n; ++i) NormalizeKey(c, parts, recs.data() + size_t(i) * rs, keys + size_t(i) * stride);
    return SortNormalized(keys, stride, kw, n);
  }
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  const uint8_t* base = recs.data();
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int r = CompareKeys(c, parts, base + size_t(a) * rs, base + size_t(b) * rs);
    return r != 0 ? r < 0 : a < b;
  });
  return order;
}

Entries Collect(Table& t, const SecondaryIndexDef& def) {
  Entries e;
  e.l = MakeLayout(t, def, false);
  e.c = CollatorFor(t, e.l.parts);
  Gather(t, e.l, *e.c, e.raw);
  e.n = t.RecordCount();
  e.order = SortPositions(*e.c, e.l.parts, e.raw, size_t(e.l.recordSize), e.n, false);
  return e;
}

int64_t FirstDuplicate(const Entries& e) {
  const std::span<const KeyPart> sec(e.l.parts.data(), size_t(e.l.nsec));
  for (uint32_t i = 1; i < e.n; ++i)
    if (CompareKeys(*e.c, sec, e.Rec(i - 1), e.Rec(i)) == 0) return int64_t(i);
  return -1;
}

}  // namespace secondary_detail

std::vector<uint32_t> RepeatedIndexValues(Table& t, const SecondaryIndexDef& def) {
  const Entries e = Collect(t, def);
  const std::span<const KeyPart> sec(e.l.parts.data(), size_t(e.l.nsec));
  std::vector<uint32_t> out;
  for (uint32_t i = 1; i < e.n; ++i)
    if (CompareKeys(*e.c, sec, e.Rec(i - 1), e.Rec(i)) == 0) out.push_back(e.order[i]);
  return out;
}

std::vector<uint32_t> IndexOrder(Table& t, const SecondaryIndexDef& def) {
  Validate(t, def);
  const Layout l = MakeLayout(t, def, true);
  const auto c = CollatorFor(t, l.parts);
  Bytes keys;
  Gather(t, l, *c, keys);
  return SortPositions(*c, l.parts, keys, size_t(l.recordSize), t.RecordCount(), true);
}

}  // namespace kwt
