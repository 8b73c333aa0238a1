/*
 * Decides, reading only, whether a table's records can be read with a given structure, and raises
 * when they cannot. CheckStructureFits first tries the table's own header: if it decodes,
 * CompareHeaders settles the matter and the blocks are not looked at. Otherwise JudgeBlocks
 * samples the blocks with the structure's layout and decides by majority. A normal return means
 * that no misfit was found, which includes a table without used blocks.
 */
#include "tutil/structure_fit.h"

#include <algorithm>
#include <vector>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/text/codepage.h"
#include "tutil/file_window.h"
#include "tutil/value_check.h"

namespace kwt::tutil {

namespace {

constexpr uint64_t kMaxHeaderBytes = 0x10000;
constexpr size_t kWindow = size_t(1) << 20;
// Blocks looked at without the table's header (enough to judge, quick on
// a large table).
constexpr uint32_t kSampleBlocks = 2000;

// The message promises an unchanged table, so the check has to run before the first write to it.
[[noreturn]] void Misfit(const std::string& dbPath, const std::string& what) {
  RaiseEngine(dbierr::kInvalidFieldType, "Der Aufbau passt nicht zur Tabelle " + FilePart(dbPath) + ": " + what +
                                         ". Die Tabelle wurde nicht verändert.");
}

// A field's name in UTF-8, for the message.
std::string NameOf(const TableHeader& h, const FieldDesc& f) {
  // A name that cannot be converted becomes "?", so that the misfit is reported and not a code
  // page error.
  try {
    return Codepage::Get(h.extended ? h.codePage : kOemCodepage)->ToUtf8(f.name);
  } catch (const EDBEngineError&) {
    return "?";
  }
}

std::string FieldText(const FieldDesc& f) {
  std::string t = std::string(1, TypeLetter(f.type));
  if (f.type == PxType::Alpha || f.type == PxType::Bytes || IsBlobType(f.type)) t += std::to_string(f.size);
  return t;
}

// Against the table's own header.
void CompareHeaders(const std::string& dbPath, const TableHeader& own, const TableHeader& s) {
  if (own.recordSize != s.recordSize)
    Misfit(dbPath, "ihre Datensätze sind " + std::to_string(own.recordSize) + " Bytes lang, der Aufbau ergibt " +
                       std::to_string(s.recordSize) + " Bytes");
  if (own.fields.size() != s.fields.size())
    Misfit(dbPath, "sie hat " + std::to_string(own.fields.size()) + " Felder, der Aufbau " +
                       std::to_string(s.fields.size()));
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const FieldDesc& a = own.fields[i];
    const FieldDesc& b = s.fields[i];
    // Names are not compared, so renamed fields still fit. The count check above keeps
    // own.fields[i] in range.
    if (a.type != b.type || a.size != b.size)
      Misfit(dbPath, "Feld " + std::to_string(i + 1) + " ist in der Tabelle vom Typ " + FieldText(a) +
                         ", im Aufbau ('" + NameOf(s, b) + "') vom Typ " + FieldText(b));
  }
}

// Against the blocks, read with the structure's layout.
void JudgeBlocks(const std::string& dbPath, const File& f, uint64_t size, const TableHeader& s) {
  const int rs = s.recordSize;
  const uint64_t bs = uint64_t(s.BlockSize());
  const int capacity = s.RecordsPerBlock();
  if (size <= s.headerSize) return;  // no blocks: nothing to lose
  // The division drops a partial block at the end: a header of 2048, blocks of 4096 and a size of
  // 12288 give 2 blocks.
  const uint32_t blocks = uint32_t(std::min<uint64_t>((size - s.headerSize) / bs, kSampleBlocks));
  FileWindow w(f, size, kWindow, {s.EncryptionKey(), false, s.headerSize, bs});
  uint32_t used = 0, fitting = 0;
  uint64_t records = 0;
  std::vector<uint64_t> unreadable(s.fields.size(), 0);
  uint64_t damagedRecords = 0;
  for (uint32_t no = 1; no <= blocks; ++no) {
    const uint8_t* b = w.At(s.headerSize + uint64_t(no - 1) * bs, size_t(bs));
    if (!b) break;
    // Blocks of zeros stay out of used, so they do not count against the structure.
    if (std::all_of(b, b + bs, [](uint8_t c) { return c == 0; })) continue;
    ++used;
    const BlockHeader head = BlockHeader::Decode(b);
    // With records of 100 bytes, -100, 0 and 200 pass and 150 fails. The lower bound needs its own
    // test, since -200 would leave no remainder either.
    if (head.addDataSize < -rs || (head.addDataSize + rs) % rs != 0) continue;
    const int count = head.RecordCount(rs);
    if (count > capacity) continue;
    ++fitting;
    for (int r = 0; r < count; ++r) {
      const uint8_t* rec = b + BlockHeader::kSize + size_t(r) * size_t(rs);
      bool bad = false;
      // The loop goes on after a damaged field, so unreadable counts every bad field while the
      // record counts once.
      for (size_t i = 0; i < s.fields.size(); ++i)
        if (HasValueCheck(s.fields[i].type) && JudgeValue(s.fields[i], rec).judgement == Judgement::kDamaged) {
          ++unreadable[i];
          bad = true;
        }
      ++records;
      damagedRecords += bad ? 1 : 0;
    }
  }
  // Exactly half is enough: 5 fitting blocks of 10 pass, 4 do not.
  if (used > 0 && fitting * 2 < used)
    Misfit(dbPath, "nur " + std::to_string(fitting) + " von " + std::to_string(used) +
                       " belegten Blöcken passen zu Datensätzen von " + std::to_string(rs) + " Bytes");
  if (records > 0 && damagedRecords * 2 > records) {
    // The field named is the most damaged one, and its own share may be below half: 60 bad records
    // of 100 can come from two fields with 30 each.
    const size_t worst = size_t(std::max_element(unreadable.begin(), unreadable.end()) - unreadable.begin());
    Misfit(dbPath, "Feld " + std::to_string(worst + 1) + " ('" + NameOf(s, s.fields[worst]) + "', Typ " +
                       FieldText(s.fields[worst]) + ") ist in " + std::to_string(unreadable[worst]) + " von " +
                       std::to_string(records) + " Datensätzen nicht lesbar");
  }
}

}  // namespace

void CheckStructureFits(const std::string& dbPath, const TableHeader& structure) {
  const File f(dbPath, File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  Bytes head(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)), 0);
  f.ReadSome(0, head);
  TableHeader own;
  try {
    own = DecodeHeader(head, size, dbPath);
  } catch (const EDBEngineError&) {
    JudgeBlocks(dbPath, f, size, structure);
    return;
  }
  if (!own.IsDataFile()) Misfit(dbPath, "die Datei ist keine Tabelle, sondern eine Indexdatei");
  CompareHeaders(dbPath, own, structure);
}

}  // namespace kwt::tutil
