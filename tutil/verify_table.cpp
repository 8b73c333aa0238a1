// Writing the verification table (layout in verify_table.h).
#include "tutil/verify_table.h"

#include <string>
#include <string_view>

#include <algorithm>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_header.h"
#include "engine/text/codepage.h"
#include "engine/text/utf8.h"
#include "tutil/verify.h"

namespace kwt::tutil {

namespace {

namespace vt = verifytable;

// These widths belong to the layout that kSchema in verify_table.h spells out (A80, A40, M120);
// change both together.
constexpr int kFileWidth = 80;
constexpr int kKindWidth = 40;
constexpr int kTextLeader = 120;

// Text for a field of code page 1252: characters the code page cannot hold
// (a file name in another script) are written as <U+XXXX>.
std::string ForAnsi(const Codepage& cp, std::string_view utf8) {
  if (cp.CanEncode(utf8)) return std::string(utf8);
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c = 0;
    const size_t start = pos;
    // A malformed byte becomes <?>. The explicit step past it lets the loop end even if the
    // decoder leaves pos where it was.
    if (!DecodeUtf8(utf8, pos, c)) {
      out += "<?>";
      ++pos;
      continue;
    }
    const std::string_view one = utf8.substr(start, pos - start);
    if (cp.CanEncode(one)) {
      out += one;
    } else {
      // The longest result, <U+10FFFF>, takes 10 characters and the terminator, so 16 bytes
      // suffice. A Greek capital omega becomes <U+03A9>.
      char buf[16];
      std::snprintf(buf, sizeof buf, "<U+%04X>", unsigned(c));
      out += buf;
    }
  }
  return out;
}

}  // namespace

// Decodes the key from the first 64 KiB at most, but hands DecodeHeader the real file size. A file
// that cannot be read or decoded gives 0 instead of an exception.
uint32_t PasswordKeyOf(const std::string& path) {
  try {
    File f(path, File::Mode::ReadOnly);
    const uint64_t size = f.Size();
    Bytes head(size_t(std::min<uint64_t>(size, 0x10000)));
    f.ReadExact(0, head);
    return DecodeHeader(head, size, path).EncryptionKey();
  } catch (const EDBEngineError&) {
    return 0;
  }
}

void WriteVerifyTable(const std::string& path, const std::vector<VerifyFinding>& findings, uint32_t passwordKey) {
  NewTable nt;
  // The order must match the indexes kFile to kText, by which the loop below addresses the fields.
  nt.fields = {{"Datei", PxType::Alpha, kFileWidth}, {"Block", PxType::Long, 0},
               {"Datensatz", PxType::Long, 0},       {"Art", PxType::Alpha, kKindWidth},
               {"Schwere", PxType::Short, 0},        {"Text", PxType::Memo, kTextLeader}};
  nt.level = 7;
  nt.sortName = "DBWINUS0";
  nt.codepage = kAnsiCodepage;
  nt.passwordKey = passwordKey;
  CreateTableFiles(path, nt);

  const auto cp = Codepage::Get(kAnsiCodepage);
  TTable t("Pruefung");
  t.SetTableName(path);
  // Exclusive use has to be requested before Open.
  t.SetExclusive(true);
  t.Open();
  for (const VerifyFinding& f : findings) {
    t.Append();
    t.Fields(vt::kFile).SetAsString(ForAnsi(*cp, f.file));
    // Block and record numbers start at 1, so 0 means none; skipping the assignment leaves the
    // field of the new record blank. Severity 0 is a real value (kNote) and is written regardless.
    if (f.block > 0) t.Fields(vt::kBlock).SetAsInteger(f.block);
    if (f.record > 0) t.Fields(vt::kRecord).SetAsInteger(f.record);
    t.Fields(vt::kKind).SetAsString(ForAnsi(*cp, f.kind));
    t.Fields(vt::kSeverity).SetAsInteger(f.severity);
    t.Fields(vt::kText).SetAsString(ForAnsi(*cp, f.text));
    t.Post();
  }
  t.Close();
}

}  // namespace kwt::tutil
