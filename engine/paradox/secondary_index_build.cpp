// Building and writing secondary indexes: the X and Y images of a
// definition over a table, written beside it; the rebuild of a table's
// indexes.
#include "engine/paradox/secondary_index.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index_internal.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"

namespace kwt {

using namespace secondary_detail;

namespace {

// Byte 0x2D of a new X file: one more than the file it replaces, else the
// table's; never below 2 (an index whose count is below 2 is ignored).
uint8_t NextChangeCount(const std::string& xPath, uint8_t tableCount) {
  int v = tableCount;
  try {
    if (FileExists(xPath)) {
      File f(xPath, File::Mode::ReadOnly);
      uint8_t head[hdr::kChangeCount1 + 1] = {};
      if (f.Size() >= sizeof head) {
        f.ReadExact(0, head);
        v = head[hdr::kChangeCount1] + 1;
      }
    }
  } catch (const EDBEngineError&) {
    // An unreadable old file: start from the table's count.
  }
  v &= 0xFF;
  return uint8_t(v < 2 ? 2 : v);
}

// Whether the files of `def` at `xPath` are those of a composite index
// (.XGn); raises when the definition or the name does not fit the table.
bool CheckIndexFiles(const Table& t, const SecondaryIndexDef& def, const std::string& xPath) {
  Validate(t, def);
  // The file name decides between .Xnn and .XGn, so that an existing index
  // keeps its kind when it is rebuilt.
  const std::string ext = ExtensionOf(xPath);
  bool composite = !NamedAfterField(t, def);
  if (ext.size() == 3 && ext.compare(0, 2, "XG") == 0) {
    composite = true;
  } else if (ext.size() == 3 && ext[0] == 'X') {
    if (composite || ext != ExtensionOf(SecondaryIndexPaths(t, def).x))
      Invalid(t, def, "der Dateiname " + FilePart(xPath) + " passt nicht zum Index");
  }
  ValidateForFiles(t, def, composite);
  return composite;
}

// The X and Y images of the sorted entries `e` of `def` over table `t`,
// whose header is `db` and which has a data block (`tableHasBlocks`).
IndexImages BuildImages(const Table& t, const TableHeader& db, bool tableHasBlocks, const SecondaryIndexDef& def,
                        bool composite, const std::string& xPath, const std::string& yPath, const Entries& e) {
  if (def.unique) {
    const int64_t dup = FirstDuplicate(e);
    if (dup >= 0)
      RaiseEngine(dbierr::kKeyViol, "Datei: " + t.Path() + " (" + IndexLabel(def) +
                                        " ist eindeutig, aber ein Wert kommt mehrfach vor)");
  }
  const Layout& l = e.l;

  TableHeader x;
  x.fileType = composite ? (def.maintained ? FileType::XgMaintained : FileType::XgNonMaintained)
                         : (def.maintained ? FileType::XMaintained : FileType::XNonMaintained);
  x.maxTableSize = db.maxTableSize;
  x.fileVersionId = db.fileVersionId;
  x.sortOrder = db.sortOrder;
  x.sortOrderName = db.extended ? db.sortOrderName : t.Driver().name;
  x.codePage = db.codePage;
  x.changeCount1 = NextChangeCount(xPath, db.changeCount1);
  x.changeCount2 = db.changeCount2;
  x.indexChangeCount = 0xFF;
  // The indexes of a protected table are protected with the table's key.
  x.encryption1 = x.encryption2 = db.EncryptionKey();
  x.indexFieldNumber = uint8_t(def.fields.front() + 1);
  x.primaryKeyFields = int16_t(l.keyFields);
  bool allDesc = true;
  for (size_t i = 0; i < def.fields.size(); ++i) allDesc &= def.Descending(i);
  x.optionBits = uint8_t((def.caseInsensitive ? xopt::kCaseInsensitive : 0) | (allDesc ? xopt::kDescending : 0) |
                         (def.unique ? xopt::kUnique : 0));
  x.fields = l.fields;
  x.tableName = FilePart(xPath);
  if (db.extended) {
    // Secondary fields by their position in the table (0x8000 = descending),
    // then the position of every other field in the X record itself.
    int highest = 0;
    for (size_t i = 0; i < l.fields.size(); ++i) {
      int v = int(i) + 1;
      if (i < size_t(l.nsec)) v = def.fields[i] + 1;
      highest = std::max(highest, v);
      x.fieldNumbers.push_back(int16_t(uint16_t(v | (i < size_t(l.nsec) && def.Descending(i) ? 0x8000 : 0))));
    }
    x.hiFieldId = uint16_t(highest + 1);
  }
  if (composite) x.indexName = t.Cp().FromUtf8(def.name);

  const int rs = l.recordSize;
  const int blockSize = x.BlockSize();
  const int capacity = (blockSize - BlockHeader::kSize) / rs;
  if (capacity < 1) Invalid(t, def, "Indexsatz zu lang für die Blockgröße");
  const bool emptyBlock = e.n == 0 && tableHasBlocks;
  const size_t blocks = emptyBlock ? 1 : (size_t(e.n) + size_t(capacity) - 1) / size_t(capacity);
  if (blocks > 0xFFFF)
    RaiseEngine(dbierr::kTableFull, "Datei: " + xPath + " (zu viele Blöcke für den Sekundärindex)");
  x.numRecords = e.n;
  x.usedBlocks = x.fileBlocks = uint16_t(blocks);
  x.firstBlock = blocks ? 1 : 0;
  x.lastBlock = uint16_t(blocks);

  IndexImages out;
  out.xPath = xPath;
  out.yPath = yPath;
  out.x = BuildHeader(x);
  const size_t headerSize = out.x.size();
  out.x.resize(headerSize + blocks * size_t(blockSize), 0);
  std::vector<IndexLeaf> leaves;
  leaves.reserve(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* p = out.x.data() + headerSize + b * size_t(blockSize);
    const size_t first = b * size_t(capacity);
    const int count = emptyBlock ? 0 : int(std::min(size_t(capacity), size_t(e.n) - first));
    BlockHeader{uint16_t(b + 1 < blocks ? b + 2 : 0), uint16_t(b), BlockHeader::AddDataSizeFor(count, rs)}.Encode(p);
    if (count == 0) continue;
    // The records in sorted order (read from all over the gathered ones:
    // ask for them a few ahead).
    for (int j = 0; j < count; ++j) {
      const uint32_t i = uint32_t(first) + uint32_t(j);
      if (i + 32 < e.n) {
        const uint8_t* ahead = e.Rec(i + 32);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + rs - 1);
      }
      std::memcpy(p + BlockHeader::kSize + size_t(j) * size_t(rs), e.Rec(i), size_t(rs));
    }
    leaves.push_back({p + BlockHeader::kSize, uint16_t(b + 1), uint16_t(count)});
  }
  // The Y file takes its keys from the plain X blocks; the X file is
  // encrypted once the Y file is built.

  TableHeader y;
  y.fileType = composite ? FileType::YgIndex : FileType::YIndex;
  y.maxTableSize = x.maxTableSize;
  y.fileVersionId = x.fileVersionId;
  y.sortOrder = x.sortOrder;
  y.tableName = FilePart(yPath);
  y.indexChangeCount = x.changeCount1;
  y.autoInc = 1;
  y.encryption1 = db.EncryptionKey();
  y.fields.assign(l.fields.begin(), l.fields.begin() + l.keyFields);
  out.y = BuildBTree(std::move(y), leaves, emptyBlock, "den Sekundärindex '" + def.name + "'");
  if (const uint32_t key = x.EncryptionKey()) crypt::EncodeFileImage(key, x, out.x);
  return out;
}

}  // namespace

IndexImages BuildSecondaryIndex(Table& t, const SecondaryIndexDef& def, const std::string& xPath,
                                const std::string& yPath) {
  const bool composite = CheckIndexFiles(t, def, xPath);
  const Entries e = Collect(t, def);
  return BuildImages(t, t.Header(), t.BlockCount() > 0, def, composite, xPath, yPath, e);
}

struct SecondaryEntryCollector::State {
  SecondaryIndexDef def;
  std::string path;  // of the table, for messages
  int tableRs = 0;
  uint32_t expected = 0;
  Entries e;
  // Under a byte order without descending or case-insensitive parts, what
  // the sort would otherwise find out in passes of its own over the
  // entries, learned while each one is still in the cache.
  bool track = false;
  KnownKeys known;
};

SecondaryEntryCollector::SecondaryEntryCollector(const Table& t, const SecondaryIndexDef& def, uint32_t records)
    : s_(std::make_unique<State>()) {
  Validate(t, def);
  s_->def = def;
  s_->path = t.Path();
  s_->tableRs = t.Header().recordSize;
  s_->expected = records;
  Entries& e = s_->e;
  e.l = MakeLayout(t, def, false);
  e.c = CollatorFor(t, e.l.parts);
  e.raw.assign(size_t(records) * size_t(e.l.recordSize), 0);
  s_->track = e.c->ByteOrder();
  for (const KeyPart& p : e.l.parts) {
    s_->track = s_->track && !p.descending && !p.caseInsensitive;
    s_->known.shared = std::max(s_->known.shared, size_t(p.field.offset + p.field.width));
  }
}

SecondaryEntryCollector::~SecondaryEntryCollector() = default;

void SecondaryEntryCollector::Add(const uint8_t* recs, int count, uint16_t blockNo, int first) {
  Entries& e = s_->e;
  CheckBlockNumber(s_->path, e.l, blockNo);
  if (count < 0 || uint64_t(e.n) + uint64_t(count) > s_->expected)
    RaiseEngine(dbierr::kCorruptData, "Datei: " + s_->path + " (Satzanzahl stimmt nicht)");
  const size_t rs = size_t(e.l.recordSize);
  const int tableRs = s_->tableRs;
  const KeyCollator& c = *e.c;
  KnownKeys& known = s_->known;
  for (int r = 0; r < count; ++r, ++e.n) {
    uint8_t* x = e.raw.data() + size_t(e.n) * rs;
    PutEntry(e.l, c, recs + size_t(r) * size_t(tableRs), x, blockNo, e.n, first + r, tableRs);
    if (!s_->track) continue;
    if (known.normal) known.normal = KeyIsNormal(e.l.parts, x);
    const uint8_t* a = e.raw.data();
    if (known.shared > 0 && e.n > 0 && std::memcmp(a, x, known.shared) != 0) {
      size_t j = 0;
      while (j < known.shared && a[j] == x[j]) ++j;
      known.shared = j;
    }
  }
}

IndexImages BuildSecondaryIndex(const Table& t, const TableHeader& written, SecondaryEntryCollector&& entries,
                                const std::string& xPath, const std::string& yPath) {
  SecondaryEntryCollector::State& s = *entries.s_;
  Entries& e = s.e;
  if (e.n != s.expected || e.n != written.numRecords)
    RaiseEngine(dbierr::kCorruptData, "Datei: " + t.Path() + " (Satzanzahl stimmt nicht)");
  const bool composite = CheckIndexFiles(t, s.def, xPath);
  e.order = SortPositions(*e.c, e.l.parts, e.raw, size_t(e.l.recordSize), e.n, false, s.track ? &s.known : nullptr);
  return BuildImages(t, written, written.firstBlock != 0, s.def, composite, xPath, yPath, e);
}

void WriteSecondaryIndex(const IndexImages& images) {
  ReplaceFile(images.xPath, images.x);
  ReplaceFile(images.yPath, images.y);
}

void WriteSecondaryIndex(Table& t, const IndexImages& images) {
  t.ReplaceCompanion(images.xPath, images.x);
  t.ReplaceCompanion(images.yPath, images.y);
}

void RebuildSecondaryIndexes(Table& t, const std::function<void(int)>& progress, SecondaryKinds kinds) {
  if (progress) progress(0);
  if (t.ReadOnly()) RaiseEngine(dbierr::kTableReadOnly, "Datei: " + t.Path());
  t.Flush();
  // Every definition first: a damaged X file stops the rebuild before any
  // index has been replaced.
  std::vector<std::pair<std::string, SecondaryIndexDef>> defs;
  for (const std::string& path : t.SecondaryIndexFiles()) {
    if (!IsXFile(path)) continue;
    SecondaryIndexDef def = ReadSecondaryIndexDef(t, path);
    const bool wanted = kinds == SecondaryKinds::All ||
                        (kinds == SecondaryKinds::MaintainedOnly ? def.maintained : !def.maintained);
    if (wanted) defs.emplace_back(path, std::move(def));
  }
  for (size_t i = 0; i < defs.size(); ++i) {
    const std::string& xPath = defs[i].first;
    WriteSecondaryIndex(t, BuildSecondaryIndex(t, defs[i].second, xPath, YPathFor(xPath)));
    if (progress) progress(int((i + 1) * 100 / defs.size()));
  }
  t.Flush();
  if (defs.empty() && progress) progress(100);
}

bool RefreshSecondaryIndex(Table& t, const std::string& xPath) {
  if (t.ReadOnly()) return false;
  t.Flush();
  if (VerifySecondaryIndex(t, xPath, false).empty()) return false;
  // A damaged X file raises here instead of being overwritten.
  const SecondaryIndexDef def = ReadSecondaryIndexDef(t, xPath);
  WriteSecondaryIndex(t, BuildSecondaryIndex(t, def, xPath, YPathFor(xPath)));
  t.Flush();
  return true;
}

}  // namespace kwt
