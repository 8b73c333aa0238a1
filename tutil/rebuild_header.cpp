#include "tutil/rebuild_header.h"

#include <algorithm>
#include <set>

#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/text/codepage.h"

namespace kwt::tutil {

namespace {

constexpr int kLargeBlock = 4096;  // larger blocks need level 5
constexpr int kLargeBlockLevel = 5;

bool Printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

bool Ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool KnownCodepage(int number) {
  try {
    (void)Codepage::Get(number);
    return true;
  } catch (const EDBEngineError&) {
    return false;
  }
}

// Field numbers that name each field once, from 1 on, each below the next
// number to give (`highest`, when the header keeps one).
bool ValidFieldNumbers(const std::vector<int16_t>& numbers, size_t fields, uint16_t next) {
  if (numbers.size() != fields) return false;
  std::set<int16_t> seen;
  for (int16_t n : numbers)
    if (n < 1 || (next > 0 && n >= next) || !seen.insert(n).second) return false;
  return true;
}

}  // namespace

TableHeader CleanHeader(const TableHeader& stored, const TableStructure& s, uint32_t key, const std::string& dbPath,
                        Bytes& image) {
  TableHeader h;
  h.fields = stored.fields;
  h.primaryKeyFields = stored.primaryKeyFields;
  h.fileType = stored.primaryKeyFields > 0 ? FileType::KeyedDb : FileType::UnkeyedDb;
  h.maxTableSize = stored.maxTableSize;
  // The level the fields and the block size need at least.
  int level = stored.Level();
  for (const FieldDesc& f : h.fields) level = std::max(level, MinLevelFor(f.type));
  if (stored.BlockSize() > kLargeBlock) level = std::max(level, kLargeBlockLevel);
  h.fileVersionId = level == stored.Level() ? stored.fileVersionId : VersionIdForLevel(level);
  h.sortOrder = stored.sortOrder;
  h.changeCount2 = stored.changeCount2;  // the .VAL's link
  h.optionBits = stored.optionBits;
  h.autoInc = std::max<int32_t>(stored.autoInc, 0);
  h.encryption1 = h.encryption2 = key;

  // The code page and the sort order's name, as stored when they are
  // readable, else as the structure has them.
  const Bytes* cp = s.options.Find(crtopt::kCodePage);
  const int optionCodepage = cp && cp->size() == 2 ? getLE16(cp->data()) : 0;
  // (A code page nobody knows is noise: the table's texts were written in
  // one that readers know, most likely the Windows one.)
  h.codePage = stored.codePage;
  if (stored.extended && !KnownCodepage(stored.codePage))
    h.codePage = uint16_t(optionCodepage && KnownCodepage(optionCodepage) ? optionCodepage : kAnsiCodepage);
  h.sortOrderName = stored.sortOrderName;
  if (!Ascii(h.sortOrderName)) {
    const Bytes* name = s.options.Find(crtopt::kSortName);
    const std::string option = name ? std::string(name->begin(), name->end()) : std::string();
    h.sortOrderName = Ascii(option) ? option : std::string();
  }
  if (ValidFieldNumbers(stored.fieldNumbers, h.fields.size(), stored.hiFieldId)) {
    h.fieldNumbers = stored.fieldNumbers;
    const int16_t highest = *std::max_element(h.fieldNumbers.begin(), h.fieldNumbers.end());
    h.hiFieldId = uint16_t(std::max<int>(stored.hiFieldId, highest + 1));
  }
  h.tableName = stored.tableName;
  if (h.tableName.empty() || !Printable(h.tableName)) {
    h.tableName = FilePart(dbPath);
    for (char& c : h.tableName)
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  const size_t nameRoom = size_t(h.fileVersionId >= 12 ? hdr::kTableNameLong : hdr::kTableNameShort) - 1;
  if (h.tableName.size() > nameRoom) h.tableName.resize(nameRoom);
  image = BuildHeader(h);
  // A table write-protected by its user stays so.
  image[hdr::kWriteProtected] = stored.writeProtected == 1 ? 1 : 0;
  h.writeProtected = image[hdr::kWriteProtected];
  return DecodeHeader(image, image.size(), dbPath);
}

}  // namespace kwt::tutil
