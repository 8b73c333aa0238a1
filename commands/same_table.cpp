#include "commands/same_table.h"

#include <cctype>
#include <filesystem>

#include "engine/paradox/family.h"
#include "engine/io/file_io.h"

namespace kwt {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::filesystem::path FolderOf(const std::string& p) {
  std::error_code ec;
  return std::filesystem::weakly_canonical(DirPart(p).empty() ? "." : DirPart(p), ec);
}

}  // namespace

std::string TableFile(const std::string& path) {
  if (FilePart(path).find('.') == std::string::npos && !FileExists(path)) return path + ".DB";
  return path;
}

bool SameTableFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(TableFile(a), TableFile(b), ec);
}

bool SameTableName(const std::string& a, const std::string& b) {
  if (SameTableFile(a, b)) return true;
  const std::string fa = TableFile(a), fb = TableFile(b);
  return Upper(FilePart(fa)) == Upper(FilePart(fb)) && FolderOf(fa) == FolderOf(fb);
}

}  // namespace kwt
