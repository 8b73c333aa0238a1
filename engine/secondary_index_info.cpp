#include "engine/secondary_index_info.h"

#include <algorithm>
#include <cctype>

#include "engine/errors.h"
#include "engine/family.h"
#include "engine/secondary_index.h"
#include "engine/table.h"
#include "engine/ttable.h"

namespace kwt {

std::vector<SecondaryIndexInfo> ReadSecondaryIndexes(const Table& t) {
  std::vector<SecondaryIndexInfo> out;
  for (const std::string& path : t.SecondaryIndexFiles()) {
    const std::string name = FilePart(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) continue;
    if (std::toupper(static_cast<unsigned char>(name[dot + 1])) != 'X') continue;
    SecondaryIndexDef def;
    try {
      def = ReadSecondaryIndexDef(t, path);
    } catch (const EDBEngineError&) {
      continue;
    }
    SecondaryIndexInfo info;
    info.file = path;
    info.name = def.name;
    std::vector<std::string> names;
    for (int f : def.fields) names.push_back(t.Cp().ToUtf8(t.Fields()[size_t(f)].name));
    for (size_t i = 0; i < names.size(); ++i) info.fields += (i ? ";" : "") + names[i];
    bool allDesc = true;
    for (size_t i = 0; i < names.size(); ++i) allDesc &= def.Descending(i);
    if (allDesc) {
      info.options |= ixDescending;
    } else {
      for (size_t i = 0; i < names.size(); ++i)
        if (def.Descending(i)) info.descFields += (info.descFields.empty() ? "" : ";") + names[i];
    }
    if (def.caseInsensitive) info.options |= ixCaseInsensitive;
    if (def.unique) info.options |= ixUnique;
    if (!def.maintained) info.options |= ixNonMaintained;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace kwt
