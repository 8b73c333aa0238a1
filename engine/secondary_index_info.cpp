#include "engine/secondary_index_info.h"

#include <algorithm>
#include <cctype>

#include "engine/errors.h"
#include "engine/family.h"
#include "engine/file_io.h"
#include "engine/table.h"
#include "engine/table_header.h"
#include "engine/ttable.h"

namespace kwt {

std::vector<SecondaryIndexInfo> ReadSecondaryIndexes(const Table& t) {
  std::vector<SecondaryIndexInfo> out;
  for (const std::string& path : t.SecondaryIndexFiles()) {
    const std::string name = FilePart(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) continue;
    const char kind = char(std::toupper(static_cast<unsigned char>(name[dot + 1])));
    if (kind != 'X') continue;
    try {
      File f(path, File::Mode::ReadOnly);
      const uint64_t size = f.Size();
      Bytes head(size_t(std::min<uint64_t>(size, 0x10000)));
      f.ReadExact(0, head);
      const TableHeader h = DecodeHeader(head, size, path);
      const bool maintained = h.fileType == FileType::XMaintained || h.fileType == FileType::XgMaintained;
      const bool composite = h.fileType == FileType::XgMaintained || h.fileType == FileType::XgNonMaintained;
      if (h.IsDataFile() || h.IsBTree()) continue;
      SecondaryIndexInfo info;
      info.file = path;
      const int nsec = maintained ? h.primaryKeyFields - t.KeyFieldCount() : h.primaryKeyFields - 2;
      std::vector<int> positions;
      std::vector<bool> desc;
      if (!h.fieldNumbers.empty()) {
        for (int i = 0; i < nsec && i < int(h.fieldNumbers.size()); ++i) {
          const uint16_t v = uint16_t(h.fieldNumbers[size_t(i)]);
          positions.push_back(v & 0x7FFF);
          desc.push_back((v & 0x8000) != 0);
        }
      } else if (h.indexFieldNumber) {
        positions.push_back(h.indexFieldNumber);
        desc.push_back(false);
      }
      const auto& fields = t.Fields();
      std::vector<std::string> names;
      for (int p : positions)
        if (p >= 1 && p <= int(fields.size())) names.push_back(t.Cp().ToUtf8(fields[size_t(p - 1)].name));
      if (names.empty()) continue;
      for (size_t i = 0; i < names.size(); ++i) info.fields += (i ? ";" : "") + names[i];
      info.name = composite ? t.Cp().ToUtf8(h.indexName) : names.front();
      const bool allDesc = std::all_of(desc.begin(), desc.end(), [](bool d) { return d; });
      const bool anyDesc = std::any_of(desc.begin(), desc.end(), [](bool d) { return d; });
      if ((h.optionBits & xopt::kDescending) || allDesc) info.options |= ixDescending;
      else if (anyDesc)
        for (size_t i = 0; i < names.size(); ++i)
          if (desc[i]) info.descFields += (info.descFields.empty() ? "" : ";") + names[i];
      if (h.optionBits & xopt::kCaseInsensitive) info.options |= ixCaseInsensitive;
      if (h.optionBits & xopt::kUnique) info.options |= ixUnique;
      if (!maintained) info.options |= ixNonMaintained;
      out.push_back(std::move(info));
    } catch (const EDBEngineError&) {
      continue;
    }
  }
  return out;
}

}  // namespace kwt
