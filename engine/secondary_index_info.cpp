/*
 * Turns a table's readable secondary index definitions into descriptions with semicolon-separated
 * UTF-8 field names and option flags. Paths that IsXFile rejects are passed over.
 */
#include "engine/secondary_index_info.h"

#include "engine/errors.h"
#include "engine/secondary_index.h"
#include "engine/table.h"
#include "engine/ttable.h"

namespace kwt {

std::vector<SecondaryIndexInfo> ReadSecondaryIndexes(const Table& t) {
  std::vector<SecondaryIndexInfo> out;
  for (const std::string& path : t.SecondaryIndexFiles()) {
    if (!IsXFile(path)) continue;
    SecondaryIndexDef def;
    try {
      def = ReadSecondaryIndexDef(t, path);
    } catch (const EDBEngineError&) {
      // An index whose definition cannot be read is left out; the others are still listed.
      continue;
    }
    SecondaryIndexInfo info;
    info.file = path;
    info.name = def.name;
    std::vector<std::string> names;
    for (int f : def.fields) names.push_back(t.Cp().ToUtf8(t.Fields()[size_t(f)].name));
    for (size_t i = 0; i < names.size(); ++i) info.fields += (i ? ";" : "") + names[i];
    // Descending throughout sets the option alone and leaves descFields empty. With fields A;B;C
    // of which B and C descend, descFields becomes "B;C" and the option stays unset.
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
