/*
 * Builds one list of a table's secondary indexes, usable and damaged alike. Files the table
 * already reports as damaged come first, then each known index file is either decoded from its X
 * file or entered with the reason it cannot be used; a Y file is listed only when its X file is
 * missing. A last sort by path merges the groups.
 */
#include "engine/dataset/secondary_index_info.h"

#include <algorithm>
#include <cctype>

#include "engine/ascii.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"

namespace kwt {

namespace {

SecondaryIndexInfo Damaged(const std::string& path, const std::string& problem) {
  SecondaryIndexInfo info;
  info.file = path;
  info.name = FilePart(path);
  info.problem = problem;
  return info;
}

// The detail of an engine error without the file name it starts with.
std::string Detail(const EDBEngineError& e) {
  std::string why = e.what();
  const size_t nl = why.find('\n');
  return nl == std::string::npos ? why : why.substr(nl + 1);
}

}  // namespace

std::vector<SecondaryIndexInfo> ReadSecondaryIndexes(const Table& t) {
  std::vector<SecondaryIndexInfo> out;
  const std::vector<std::string>& files = t.SecondaryIndexFiles();
  for (const std::string& path : t.DamagedFiles()) {
    const std::string name = FilePart(path);
    const size_t dot = name.rfind('.');
    // The first letter of the extension, or '\0' when there is no dot or nothing follows it;
    // damaged files of other kinds are left out of the list.
    const char kind = dot == std::string::npos || dot + 1 >= name.size() ? '\0' : AsciiUpper(name[dot + 1]);
    if (kind == 'X' || kind == 'Y') out.push_back(Damaged(path, "keine lesbare Indexdatei"));
  }
  for (const std::string& path : files) {
    if (!IsXFile(path)) {
      const bool hasX = std::any_of(files.begin(), files.end(),
                                    [&](const std::string& x) { return IsXFile(x) && YPathFor(x) == path; });
      if (!hasX) out.push_back(Damaged(path, "die X-Datei mit der Definition des Index fehlt"));
      continue;
    }
    SecondaryIndexDef def;
    // Caught per file: an index that does not match the table is reported with its reason and the
    // loop goes on, so the others are still listed.
    try {
      def = ReadSecondaryIndexDef(t, path);
    } catch (const EDBEngineError& e) {
      out.push_back(Damaged(path, "passt nicht zur Tabelle: " + Detail(e)));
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
      // For fields A;B with only B descending, descFields becomes "B" and ixDescending stays
      // unset; the two are never given together.
      for (size_t i = 0; i < names.size(); ++i)
        if (def.Descending(i)) info.descFields += (info.descFields.empty() ? "" : ";") + names[i];
    }
    if (def.caseInsensitive) info.options |= ixCaseInsensitive;
    if (def.unique) info.options |= ixUnique;
    if (!def.maintained) info.options |= ixNonMaintained;
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(),
            [](const SecondaryIndexInfo& a, const SecondaryIndexInfo& b) { return a.file < b.file; });
  return out;
}

}  // namespace kwt
