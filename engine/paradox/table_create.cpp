/*
 * Creates an empty table family from a NewTable description. PlanTable first settles level, sort
 * order, code page and block size without touching any file. CreateTableFiles turns that plan into
 * a TableHeader, builds the image of every member in memory, writes each under a temporary name,
 * deletes the old family and then commits the new files. CreateTableInPlace wraps the same steps
 * in the write gate and a staged copy, so the destination changes only at its final commit.
 */
#include "engine/paradox/table_create.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>


#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/leftovers.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/settings.h"
#include "engine/paradox/staged_table.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"
#include "engine/paradox/val_file.h"
#include "engine/paradox/write_gate.h"
#include "engine/text/case_fold.h"
#include "engine/text/codepage.h"
#include "engine/text/sort_order.h"

namespace kwt {

namespace {

// Must stay in ascending order, because PlanTable takes the first size that fits. 3072 is missing
// here and gets its own handling there.
constexpr int kBlockSizes[] = {1024, 2048, 4096, 8192, 16384, 32768};
constexpr int kMaxFields = 255;
constexpr int kMaxKeyFields = 16;
constexpr size_t kMaxFieldName = 25;  // longer names other Paradox software refuses

[[noreturn]] void Invalid(const std::string& what) { RaiseEngine(dbierr::kInvalidParam, what); }

// Checks the declared size against the limits of the field's type and returns the size byte for
// the field descriptor. For BLOB types that byte counts the leader plus kBlobTrailer, so it is
// larger than the size the caller gave.
uint8_t SizeByte(const NewField& f) {
  switch (f.type) {
    case PxType::Alpha:
      if (f.size < 1 || f.size > kMaxAlpha) Invalid("Feld " + f.name + ": Länge muss 1 bis 255 sein");
      return uint8_t(f.size);
    case PxType::Bytes:
      if (f.size < 1 || f.size > kMaxAlpha) Invalid("Feld " + f.name + ": Länge muss 1 bis 255 sein");
      return uint8_t(f.size);
    case PxType::Bcd:
      if (f.size < 0 || f.size > kMaxBcdDecimals)
        Invalid("Feld " + f.name + ": Nachkommastellen müssen 0 bis 32 sein");
      return uint8_t(f.size);
    case PxType::Memo:
      if (f.size < 1 || f.size > kMaxBlobLeader)
        Invalid("Feld " + f.name + ": Memo-Vorspann muss 1 bis 240 Bytes lang sein");
      return uint8_t(f.size + kBlobTrailer);
    case PxType::Blob:
    case PxType::FmtMemo:
    case PxType::Ole:
    case PxType::Graphic:
      if (f.size < 0 || f.size > kMaxBlobLeader)
        Invalid("Feld " + f.name + ": BLOB-Vorspann muss 0 bis 240 Bytes lang sein");
      return uint8_t(f.size + kBlobTrailer);
    default: return uint8_t(FieldWidth(f.type, 0));
  }
}

}  // namespace

// Works out everything that depends on the definition as a whole. The level starts from the
// request or the engine setting and is only ever raised, by field types and at the end by the
// block size. SizeByte runs for each field, so a bad field size already raises here.
CreatePlan PlanTable(const NewTable& newTable) {
  const EngineSettings& st = Settings();
  CreatePlan p;
  p.level = newTable.level ? newTable.level : st.level;
  for (const NewField& f : newTable.fields) p.level = std::max(p.level, MinLevelFor(f.type));
  // VersionIdForLevel maps 6 and 7 to the same version id, whose header has the long table name
  // area. Folding 6 into 7 keeps the plan.level == 7 tests in CreateTableFiles in step with that
  // layout.
  if (p.level == 6) p.level = 7;
  // The foreign sort order is taken over only when the caller asked for it, gave a code page, and
  // the engine has no such driver. With no name to look up, the one-byte sort code decides.
  const bool kept = newTable.keepSort && newTable.codepage >= 0 &&
                    (newTable.sortName.empty() ? !DriverByCode(newTable.sortCode) : !DriverByName(newTable.sortName));
  if (kept) {
    p.sortCode = newTable.sortCode;
    p.sortName = newTable.sortName;
    p.codepage = newTable.codepage;
  } else {
    const std::string sortName = newTable.sortName.empty() ? st.languageDriver : newTable.sortName;
    const auto driver = DriverByName(sortName);
    if (!driver) RaiseEngine(dbierr::kUnknownSortOrder, "Sortierfolge '" + sortName + "' ist unbekannt");
    p.sortCode = driver->code;
    p.sortName = driver->name;
    p.codepage = newTable.codepage >= 0 ? newTable.codepage : driver->codepage;
    // Code page 0 is replaced by the configured one, whether it came from the caller or from the
    // driver. BLROM800 is the one driver that keeps 0.
    if (p.codepage == 0 && driver->name != "BLROM800") p.codepage = st.level3Codepage;
  }

  int recordSize = 0, keyWidth = 0;
  for (size_t i = 0; i < newTable.fields.size(); ++i) {
    const int w = FieldWidth(newTable.fields[i].type, SizeByte(newTable.fields[i]));
    recordSize += w;
    if (int(i) < newTable.keyFields) keyWidth += w;
  }
  // The wanted size is a minimum, so 5000 becomes 8192 if the record fits there. A wanted size
  // above 32768 matches no candidate and ends in the kRecordTooBig error below.
  const int wanted = newTable.blockSize ? newTable.blockSize : st.blockSize;
  p.blockSize = 0;
  for (int bs : kBlockSizes) {
    if (bs < wanted && !(wanted == 3072 && bs == 4096)) continue;
    // Besides holding one record, a block of a keyed table must hold three index entries of key
    // width plus 6 bytes. A 400-byte key needs 3 * 406 = 1218 bytes: too much for the 1018 usable
    // in a 1024 block, so 2048 is chosen.
    const bool fits = recordSize <= bs - 6 && (newTable.keyFields == 0 || (keyWidth + 6) * 3 <= bs - 6);
    if (fits) {
      // A request for 3072 arrives here with bs at 4096. It gets 3072 if record and key also fit
      // in 3066 bytes, otherwise 4096: a 3500-byte record ends up in 4096-byte blocks.
      p.blockSize = (wanted == 3072 && recordSize <= 3072 - 6 && (newTable.keyFields == 0 || (keyWidth + 6) * 3 <= 3066)) ? 3072 : bs;
      break;
    }
  }
  if (p.blockSize == 0) RaiseEngine(dbierr::kRecordTooBig, "Satzlänge " + std::to_string(recordSize) + " Bytes");
  if (p.blockSize > 4096 && p.level < 5) p.level = 5;  // larger blocks need level 5
  return p;
}

// All checks on the definition and all header work come before the first file access, so an
// invalid definition leaves the disk as it was.
void CreateTableFiles(const std::string& dbPath, const NewTable& newTable) {
  if (newTable.fields.empty() || int(newTable.fields.size()) > kMaxFields)
    Invalid("Eine Tabelle braucht 1 bis 255 Felder");
  if (newTable.keyFields < 0 || newTable.keyFields > int(newTable.fields.size()) || newTable.keyFields > kMaxKeyFields)
    Invalid("Ungültige Anzahl von Schlüsselfeldern");
  const CreatePlan plan = PlanTable(newTable);
  const auto cp = Codepage::Get(plan.codepage);

  TableHeader h;
  h.fileType = newTable.keyFields ? FileType::KeyedDb : FileType::UnkeyedDb;
  // Stored in units of 1024 bytes, so the largest block, 32768, becomes 32.
  h.maxTableSize = uint8_t(plan.blockSize / 1024);
  h.fileVersionId = VersionIdForLevel(plan.level);
  h.primaryKeyFields = int16_t(newTable.keyFields);
  h.sortOrder = plan.sortCode;
  h.sortOrderName = plan.sortName;
  h.codePage = uint16_t(plan.codepage);
  // The same count is handed to BuildPrimaryIndex below, so that a new .DB and its .PX start out
  // from one value.
  h.changeCount1 = newTable.keyFields ? 2 : 1;
  // Level 3 keeps the key at 0x25, later levels at 0x5C.
  h.encryption1 = h.encryption2 = newTable.passwordKey;
  h.changeCount2 = 1;
  std::set<std::string> names;
  int offset = 0;
  for (size_t i = 0; i < newTable.fields.size(); ++i) {
    const NewField& nf = newTable.fields[i];
    if (nf.name.empty()) Invalid("Feld " + std::to_string(i + 1) + " hat keinen Namen");
    // Field names are looked up in any letter case (FindField): two that
    // differ only there would be one name.
    if (!names.insert(FoldCase(nf.name)).second) Invalid("Feldname doppelt: " + nf.name);
    if (nf.type == PxType::Memo && int(i) < newTable.keyFields) Invalid("BLOB-Felder können nicht Schlüssel sein");
    if (IsBlobType(nf.type) && int(i) < newTable.keyFields) Invalid("BLOB-Felder können nicht Schlüssel sein");
    FieldDesc f;
    // Converted before the length check, so the limit counts bytes in the table's code page and
    // not UTF-8 bytes. In a single-byte page "Größe" counts as 5, although its UTF-8 form has 7.
    f.name = cp->FromUtf8(nf.name);
    // Names are stored one after another, each ended by a zero byte. A zero inside a name would
    // end it early and shift every name after it.
    if (f.name.find('\0') != std::string::npos) Invalid("Ungültiger Feldname: " + nf.name);
    if (f.name.size() > kMaxFieldName)
      Invalid("Feldname länger als " + std::to_string(kMaxFieldName) + " Zeichen: " + nf.name);
    f.type = nf.type;
    f.size = SizeByte(nf);
    f.width = FieldWidth(f.type, f.size);
    f.offset = offset;
    offset += f.width;
    h.fields.push_back(std::move(f));
  }
  if (!h.extended && plan.level <= 3) h.sortOrderName = plan.sortName;  // counted, not stored
  // The name stored in the header, in the table's code page.
  h.tableName = FilePart(dbPath);
  // A file name the code page cannot express falls back to ASCII. The replacement works on bytes,
  // so a character of two UTF-8 bytes becomes two underscores.
  if (cp->CanEncode(h.tableName)) {
    h.tableName = cp->FromUtf8(h.tableName);
  } else {
    for (char& c : h.tableName)
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  // One byte of the name area is left free for the terminating zero.
  if (h.tableName.size() >= size_t(plan.level == 7 ? hdr::kTableNameLong : hdr::kTableNameShort))
    h.tableName.resize(size_t(plan.level == 7 ? hdr::kTableNameLong : hdr::kTableNameShort) - 1);
  // BuildHeader also fills in h itself (sizes, field count, the extended flag). The index and .VAL
  // images below are made from h, so this call has to come before them.
  Bytes dbImage = BuildHeader(h);

  const bool hasBlobs = std::any_of(newTable.fields.begin(), newTable.fields.end(),
                                    [](const NewField& f) { return IsBlobType(f.type); });
  std::vector<bool> required;
  for (const NewField& f : newTable.fields) required.push_back(f.required);
  const bool hasChecks = AnyRequiredCheck(h, required);

  // A table that is open elsewhere is not replaced.
  CheckNotInUse(dbPath);
  // Companions the new table needs must not take the place of foreign files
  // that merely share the stem (a text log named .PX).
  const TableFamily old = FindFamily(dbPath);
  const std::string pxPath = CompanionPath(dbPath, "PX");
  const std::string mbPath = CompanionPath(dbPath, "MB");
  const std::string valPath = CompanionPath(dbPath, "VAL");
  // An existing file is accepted only if FindFamily named that very path as the matching member of
  // the old table. Anything else at the path stops the creation before a file is written.
  auto checkForeign = [&](const std::string& path, const std::string& member) {
    if (FileExists(path) && path != member)
      Invalid("Die Datei " + path + " existiert bereits und gehört nicht zur Tabelle");
  };
  if (newTable.keyFields) checkForeign(pxPath, old.px);
  if (hasBlobs) checkForeign(mbPath, old.mb);

  // Leftovers of writers that were killed while replacing this table.
  RemoveStaleTempFiles(dbPath);
  // Write the new members under temporary names, then swap.
  std::vector<std::unique_ptr<TempFile>> temps;
  // The order of the calls matters: the commit loop at the end goes through `temps` from front to
  // back.
  auto writeTemp = [&](const std::string& final, const Bytes& image) {
    temps.push_back(std::make_unique<TempFile>(final));
    temps.back()->file().WriteExact(0, image);
  };
  if (newTable.keyFields) writeTemp(pxPath, BuildPrimaryIndex(h, {}, false, h.changeCount1));
  if (hasBlobs) {
    Bytes mbImage = NewBlobFileHeader();
    // A .MB file is encrypted from offset 0, its header included. The .DB image needs no such
    // step: it consists of the header alone, which stays plain in protected tables too.
    if (newTable.passwordKey != 0) crypt::EncodeBlobBytes(newTable.passwordKey, mbImage);
    writeTemp(mbPath, mbImage);
  }
  if (hasChecks) writeTemp(valPath, BuildRequiredValFile(h, required));
  writeTemp(dbPath, dbImage);
  // Reached only after every new image has been written, so a failed write, such as on a full
  // disk, still finds the old family in place.
  if (FileExists(dbPath)) DeleteTableFiles(dbPath);
  // Companions first, the .DB last.
  for (auto& t : temps) t->Commit(false);
}

// Everything up to Commit works on the staged path. An exception from CreateTableFiles or from
// `more` therefore leaves before the destination has been replaced.
std::string CreateTableInPlace(const std::string& dbPath, const NewTable& newTable,
                               const std::function<void(const std::string& staged)>& more) {
  const std::string dest = CheckFamilyWrite(dbPath);
  StagedTable staged(dest);
  CreateTableFiles(staged.Path(), newTable);
  // Runs before the commit, so that whatever the callback adds takes its place together with the
  // table.
  if (more) more(staged.Path());
  staged.Commit();
  return dest;
}

}  // namespace kwt
