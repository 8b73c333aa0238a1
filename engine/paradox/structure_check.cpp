/*
 * Looks for structural damage in an open table and turns it into findings or a refusal.
 * FindStructureDamage gathers the findings: first the blocks, then one walk over the records, then
 * the index files and the BLOB file. Each check appends to the same list and carries on past
 * damage where it can. RefuseDamagedTable raises an error led by the first finding, so the order
 * of the checks decides which one the user sees. RefuseUnknownSortOrder is a separate gate for
 * writes that would need an ordering the engine does not know.
 */
#include "engine/paradox/structure_check.h"

#include <algorithm>
#include <functional>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/key_compare.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_crypt.h"
#include "engine/text/collation.h"

namespace kwt {

namespace {

// "5", "5-9", "5, 7-9, 12 ..." for sorted block numbers.
std::string Ranges(const std::vector<uint32_t>& v) {
  // Each pass takes the longest run of consecutive numbers from i to j: 5, 7, 8, 9 gives "5" and
  // then "7–9". The input must be sorted without duplicates for runs to be found.
  std::string out;
  size_t shown = 0;
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
    // Tested at the start of a range, so the ellipsis appears only when a ninth one exists.
    if (shown == 8) return out + " …";
    out += (out.empty() ? "" : ", ") + std::to_string(v[i]) + (j > i ? "–" + std::to_string(v[j]) : "");
    ++shown;
    i = j + 1;
  }
  return out;
}

// The reason an engine error gives after its file name ("Datei: x (why)"),
// else its detail line.
std::string Reason(const EDBEngineError& e) {
  // For "Fehler\nDatei: a.px (zu kurz)" the first line is dropped, the parenthesis is found at 11
  // in the remaining 21 characters, and the 7 characters from 13 on give "zu kurz".
  std::string why = e.what();
  const size_t nl = why.find('\n');
  if (nl != std::string::npos) why = why.substr(nl + 1);
  const size_t open = why.find(" (");
  // The prefix test comes before back(), which must not be called on an empty string.
  if (why.rfind("Datei: ", 0) == 0 && open != std::string::npos && why.back() == ')')
    why = why.substr(open + 2, why.size() - open - 3);
  return why;
}

std::string Plural(uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Assigns each block the header counts to the chain or the free list and reports what belongs to
// both or to neither. The chain comes from the open table, while the free list is read from the
// file here.
void CheckBlocks(Table& t, std::vector<StructureFinding>& out) {
  const TableHeader& h = t.Header();
  const uint32_t fileBlocks = h.fileBlocks;
  const uint64_t bs = uint64_t(h.BlockSize());
  const int rs = h.recordSize;
  // 0: not seen, 1: chain, 2: free list.
  std::vector<uint8_t> owner(size_t(fileBlocks) + 1, 0);
  // Slot 0 stays unused. The write relies on the chain's block numbers not exceeding fileBlocks.
  for (int i = 0; i < t.BlockCount(); ++i) owner[t.BlockNumber(i)] = 1;

  File f(t.Path(), File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  auto within = [&](uint32_t no, uint64_t bytes) { return h.BlockOffset(uint16_t(no)) + bytes <= size; };

  // The free list.
  uint32_t no = h.firstFreeBlock;
  // Any inconsistency ends the walk, since the links after it mean nothing. Each round marks a
  // block not seen before, so the loop ends after at most fileBlocks rounds.
  while (no != 0) {
    // Must precede the look into owner, which has no slot beyond fileBlocks.
    if (no > fileBlocks) {
      out.push_back({dbierr::kCorruptData, "die Freiliste verweist auf Block " + std::to_string(no) +
                                               " hinter dem letzten Block " + std::to_string(fileBlocks)});
      break;
    }
    if (owner[no] == 1) {
      out.push_back({dbierr::kCorruptData, "Block " + std::to_string(no) + " steht in der Blockkette und in der Freiliste"});
      break;
    }
    if (owner[no] == 2) {
      out.push_back({dbierr::kCorruptData, "die Freiliste enthält eine Schleife (Block " + std::to_string(no) + ")"});
      break;
    }
    owner[no] = 2;
    // A block begins with the number of its successor, two bytes in little-endian order; 0 ends
    // the list.
    uint8_t link[2] = {0, 0};
    if (!within(no, 2) || crypt::ReadBlockStart(f, h, no, link) != sizeof link) {
      out.push_back({dbierr::kCorruptData, "Block " + std::to_string(no) + " der Freiliste liegt hinter dem Dateiende"});
      break;
    }
    no = getLE16(link);
  }

  // Blocks in neither: lost links, or blocks the header counts that the
  // file does not hold.
  std::vector<uint32_t> lost, missing;
  uint64_t lostRecords = 0;
  for (uint32_t b = 1; b <= fileBlocks; ++b) {
    // Blocks still at 0 are reached by no link. If even their header cannot be read they count as
    // missing from the file, otherwise as lost.
    if (owner[b] != 0) continue;
    uint8_t head[BlockHeader::kSize] = {};
    if (!within(b, BlockHeader::kSize) || crypt::ReadBlockStart(f, h, b, head) != sizeof head) {
      missing.push_back(b);
      continue;
    }
    lost.push_back(b);
    const int count = BlockHeader::Decode(head).RecordCount(rs);
    // The count comes from a block nothing refers to, so it is added only if it is positive, fits
    // a block and its records lie within the file. The total is thus a cautious estimate.
    if (count > 0 && count <= h.RecordsPerBlock() && within(b, BlockHeader::kSize + uint64_t(count) * uint64_t(rs)))
      lostRecords += uint64_t(count);
  }
  (void)bs;
  if (!lost.empty())
    out.push_back({dbierr::kCorruptData,
                   "die Blockkette erreicht " + Plural(lost.size(), "Block", "Blöcke") + " nicht (" + Ranges(lost) +
                       "), die weder zur Kette noch zur Freiliste gehören" +
                       (lostRecords ? "; " + Plural(lostRecords, "Datensatz", "Datensätze") + " darin wären verloren"
                                    : std::string())});
  if (!missing.empty())
    out.push_back({dbierr::kCorruptData, "der Tabellenkopf nennt " + std::to_string(fileBlocks) +
                                             " Blöcke, die Datei endet vor Block " + std::to_string(missing.front())});
  // Compares the header's number with what the chain yields, so lost blocks often cause this
  // finding as well.
  if (h.numRecords != t.RecordCount())
    out.push_back({dbierr::kCorruptData, "der Tabellenkopf nennt " + Plural(h.numRecords, "Datensatz", "Datensätze") +
                                             ", die Blockkette enthält " + std::to_string(t.RecordCount())});
}

// Reports files the table already marked as damaged, X files whose definition cannot be read
// against this table, and Y files without a partner. Contents of the indexes are not compared with
// the records here.
void CheckFamily(Table& t, std::vector<StructureFinding>& out) {
  for (const std::string& f : t.DamagedFiles())
    out.push_back({dbierr::kCorruptIndex, "die Datei " + FilePart(f) + " gehört zur Tabelle, ist aber nicht lesbar"});
  const std::vector<std::string>& files = t.SecondaryIndexFiles();
  for (const std::string& x : files) {
    if (!IsXFile(x)) continue;
    try {
      (void)ReadSecondaryIndexDef(t, x);
    } catch (const EDBEngineError& e) {
      out.push_back(
          {dbierr::kCorruptIndex, "die Indexdatei " + FilePart(x) + " passt nicht zur Tabelle: " + Reason(e)});
    }
  }
  for (const std::string& y : files) {
    if (IsXFile(y)) continue;
    // Pairing goes by name alone: an X file counts as the partner if YPathFor turns its path into
    // this one. A damaged X file therefore still counts.
    const bool hasX = std::any_of(files.begin(), files.end(), [&](const std::string& x) {
      return IsXFile(x) && YPathFor(x) == y;
    });
    if (!hasX)
      out.push_back({dbierr::kCorruptIndex, "zur Indexdatei " + FilePart(y) +
                                                " fehlt die X-Datei mit der Definition des Index"});
  }
}

// One walk over the records: keys ascend along the chain (keyed tables
// whose sort order is known), and, with `blobs`, every BLOB reference points
// at a readable content. One finding of each kind is enough: the rest
// usually share its cause.
void CheckRecords(Table& t, bool blobs, const std::function<void(int)>& progress,
                  std::vector<StructureFinding>& out) {
  // False for tables without a usable key order, which turns the order check off.
  const bool keys = t.CanCompareKeys();
  std::vector<int> blobFields;
  for (size_t i = 0; blobs && i < t.Fields().size(); ++i)
    if (IsBlobType(t.Fields()[i].type)) blobFields.push_back(int(i));
  if ((!keys && blobFields.empty()) || t.RecordCount() == 0) return;
  // StepForward needs a valid starting record, so empty blocks at the head of the chain are
  // skipped first.
  RecordPos p{0, 0};
  while (p.block < t.BlockCount() && t.BlockRecords(p.block) == 0) ++p.block;
  if (p.block >= t.BlockCount()) return;
  const size_t kw = size_t(t.KeyWidth());
  const uint64_t total = t.RecordCount();
  std::string prev;
  // A check that is not wanted starts out as done. The loop ends as soon as both flags are set, so
  // a table with both kinds of damage is not read to its end.
  bool orderFound = !keys, blobFound = blobFields.empty();
  uint32_t n = 0;
  do {
    ++n;
    // Reported every 4096 records: record 4096 of 10000 gives 40. The product is formed in 64 bits
    // because n * 100 exceeds 32 bits above some 42.9 million records.
    if (progress && n % 4096 == 0) progress(int(uint64_t(n) * 100 / total));
    const uint8_t* rec = t.Record(p);
    if (!orderFound) {
      // The first record has no predecessor, so -1 stands for "ascending". Otherwise 0 means the
      // same key twice and a positive result a wrong order.
      const int c = n > 1 ? t.CompareRecordKeys(reinterpret_cast<const uint8_t*>(prev.data()), rec) : -1;
      if (c >= 0) {
        out.push_back({dbierr::kCorruptData, c == 0 ? "der Schlüssel von Datensatz " + std::to_string(n) +
                                                          " kommt doppelt vor"
                                                    : "die Schlüssel sind bei Datensatz " + std::to_string(n) +
                                                          " nicht aufsteigend geordnet"});
        orderFound = true;
      }
      // Only the first kw bytes are kept, enough for the next comparison because the key fields
      // lead the record.
      prev.assign(reinterpret_cast<const char*>(rec), kw);
    }
    for (size_t i = 0; !blobFound && i < blobFields.size(); ++i) {
      try {
        // Throws when the reference in this field leads to no readable content; the first such
        // failure ends the BLOB check for the whole table.
        t.CheckBlob(blobFields[i], rec);
      } catch (const EDBEngineError& e) {
        out.push_back({dbierr::kCorruptBlob,
                       t.HasBlobFile() ? "BLOB von Datensatz " + std::to_string(n) + " nicht lesbar: " + Reason(e)
                                       : "die BLOB-Datei (.MB) fehlt, Datensatz " + std::to_string(n) +
                                             " verweist auf sie"});
        blobFound = true;
      }
    }
  } while ((!orderFound || !blobFound) && t.StepForward(p));
}

}  // namespace

// The block check and the BLOB file's size check do not depend on the options; blobs adds the walk
// over BLOB references and indexes adds the family check. An empty list means nothing was found.
std::vector<StructureFinding> FindStructureDamage(Table& t, const StructureCheckOptions& options,
                                                  const CheckProgress& progress) {
  std::vector<StructureFinding> out;
  CheckBlocks(t, out);
  CheckRecords(t, options.blobs, progress, out);
  if (options.indexes) CheckFamily(t, out);
  if (t.HasBlobFile()) {
    // BLOB files grow by whole units: one that ends inside a unit was cut
    // short, and what is appended to it could not be found again.
    const uint64_t size = File(t.BlobFilePath(), File::Mode::ReadOnly).Size();
    if (size % mb::kUnit != 0)
      out.push_back({dbierr::kCorruptBlob, "die BLOB-Datei " + FilePart(t.BlobFilePath()) + " endet mitten in einem Block (" +
                                               std::to_string(size) + " Bytes)"});
  }
  // Without the walk over the BLOB references, at least the file they need.
  if (!options.blobs && !t.HasBlobFile() && t.RecordCount() > 0 &&
      std::any_of(t.Fields().begin(), t.Fields().end(), [](const FieldDesc& f) { return IsBlobType(f.type); }))
    out.push_back({dbierr::kCorruptBlob, "die Tabelle hat BLOB-Felder und Datensätze, aber keine BLOB-Datei (.MB)"});
  return out;
}

namespace {
// Function-local, so the default exists before the first use, whichever of SetRepairCommand and
// RepairHint is called first.
std::string& RepairCommand() {
  static std::string command = "kwt-cli repair";
  return command;
}
}  // namespace

void SetRepairCommand(const std::string& command) { RepairCommand() = command; }

std::string RepairHint() {
  return "Die Tabelle wurde nicht verändert. Bitte zuerst mit " + RepairCommand() + " reparieren.";
}

bool IsDamageCode(uint16_t code) {
  return code == dbierr::kCorruptHeader || code == dbierr::kCorruptData || code == dbierr::kCorruptBlob ||
         code == dbierr::kCorruptIndex;
}

// Returns quietly if a collator can be had for the table. If not, it raises only when the write
// would need one: keyed writes to a keyed table, or a secondary index over an Alpha field. Other
// tables may be written despite the unknown order.
void RefuseUnknownSortOrder(const Table& t, bool keyedWrites) {
  try {
    (void)KeyCollator::For(t.Driver(), t.CodepageNumber());
    return;
  } catch (const EDBEngineError& e) {
    // Only the unknown sort order is handled here; other errors go on to the caller unchanged.
    if (e.Code() != dbierr::kUnknownSortOrder) throw;
  }
  bool needed = keyedWrites && t.KeyFieldCount() > 0;
  for (const std::string& x : t.SecondaryIndexFiles()) {
    // Once the need is established, the remaining index files are not opened.
    if (needed || !IsXFile(x)) continue;
    try {
      for (int f : ReadSecondaryIndexDef(t, x).fields) needed |= t.Fields()[size_t(f)].type == PxType::Alpha;
    } catch (const EDBEngineError&) {
      // a damaged index file is the structure check's finding
    }
  }
  if (!needed) return;
  const std::string name = t.Driver().name.empty() ? "Code " + std::to_string(t.Header().sortOrder) : t.Driver().name;
  RaiseEngine(dbierr::kUnknownSortOrder,
              "Datei: " + t.Path() + " (Sortierfolge '" + name + "')\nDie Tabelle wurde nicht verändert.");
}

// Raises with the code of the first finding and its text in the detail line, and only counts the
// rest: three findings give "2 weitere Befunde". Returns normally when nothing was found.
void RefuseDamagedTable(Table& t, const StructureCheckOptions& options, const CheckProgress& progress) {
  const std::vector<StructureFinding> found = FindStructureDamage(t, options, progress);
  if (found.empty()) return;
  std::string detail = "Datei: " + t.Path() + " (" + found.front().text + ")";
  if (found.size() > 1) {
    detail += '\n';
    detail += Plural(found.size() - 1, "weiterer Befund", "weitere Befunde");
  }
  RaiseEngine(found.front().code, detail + "\n" + RepairHint());
}

}  // namespace kwt
