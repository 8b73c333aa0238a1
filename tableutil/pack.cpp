#include "tableutil/pack.h"

#include <memory>

#include "engine/codepage.h"
#include "engine/errors.h"

namespace kwt {

void AnsiToOemStr(const std::string& source, std::string& dest) {
  dest.assign(source.size(), '\0');
  if (source.empty()) return;
  // Every byte of code page 1252 has a character; code page 850 refuses
  // the ones it does not have (the euro sign, typographic quotes ...).
  dest = Codepage::Get(kOemCodepage)->FromUtf8(Codepage::Get(kAnsiCodepage)->ToUtf8(source));
}

void PreparePackDesc(const std::string& tableName, CRTblDescBytes& desc) {
  std::string oem;
  AnsiToOemStr(Codepage::Get(kAnsiCodepage)->FromUtf8(tableName), oem);
  if (oem.size() >= size_t(crt::kTableNameLen))
    RaiseEngine(dbierr::kInvalidParam, "Der Tabellenname ist länger als " + std::to_string(crt::kTableNameLen - 1) +
                                           " Zeichen: " + tableName);
  CRTblDesc d;
  d.tableName = oem;
  d.driverType = crt::kParadox;
  d.packFlag = crt::kPackTrue;
  EncodeCRTblDesc(d, desc.data());
}

DBIResult PackTable(TTable& table) {
  // The database of the open table (the one for tables named by path); it
  // stays valid after the table is closed.
  table.CheckActive();
  const hDBIDb db = DefaultDatabase();
  table.Close();
  auto desc = std::make_unique<CRTblDescBytes>();
  // The file that the component opens (its table name, with the .DB that a
  // name without extension stands for).
  PreparePackDesc(table.FullPath(), *desc);
  const DBIResult result = DbiDoRestructure(db, 1, desc->data(), nullptr, nullptr, nullptr, 0);
  desc.reset();
  table.Open();
  return result;
}

}  // namespace kwt
