#include "tableutil/pack.h"

#include <memory>

#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/text/codepage.h"

namespace kwt {

void AnsiToOemStr(const std::string& source, std::string& dest) {
  dest.assign(source.size(), '\0');
  if (source.empty()) return;
  // Every byte of code page 1252 has a character; code page 850 refuses
  // the ones it does not have (the euro sign, typographic quotes ...).
  dest = Codepage::Get(kOemCodepage)->FromUtf8(Codepage::Get(kAnsiCodepage)->ToUtf8(source));
}

void PreparePackDesc(const std::string& fileName, CRTblDescBytes& desc) {
  CRTblDesc d;
  d.tableName = fileName;
  d.driverType = crt::kParadox;
  d.packFlag = crt::kPackTrue;
  EncodeCRTblDesc(d, desc.data());
}

DBIResult PackTable(TTable& table) {
  // The database of the open table (the one of its folder); it stays valid
  // after the table is closed.
  const hDBIDb db = table.DBHandle();
  // The file that the component opens (its table name, with the .DB that a
  // name without extension stands for), in that folder.
  auto desc = std::make_unique<CRTblDescBytes>();
  PreparePackDesc(FilePart(table.FullPath()), *desc);
  table.Close();
  const DBIResult result = DbiDoRestructure(db, 1, desc->data(), nullptr, nullptr, nullptr, 0);
  desc.reset();
  table.Open();
  return result;
}

}  // namespace kwt
