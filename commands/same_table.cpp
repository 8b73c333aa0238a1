/*
 * Compares names in widening steps: equal text, then one existing file on disk, then the same
 * folder with file names equal but for ASCII case.
 */
#include "commands/same_table.h"

#include <cctype>
#include <filesystem>

#include "engine/ascii.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"

namespace kwt {

namespace {

std::filesystem::path FolderOf(const std::string& p) {
  std::error_code ec;
  // A bare name has an empty folder part; "." makes it resolve to the current folder.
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
  // With `ec`, a file that does not exist gives false instead of an exception.
  return std::filesystem::equivalent(TableFile(a), TableFile(b), ec);
}

bool SameTableName(const std::string& a, const std::string& b) {
  if (SameTableFile(a, b)) return true;
  const std::string fa = TableFile(a), fb = TableFile(b);
  return AsciiUpper(FilePart(fa)) == AsciiUpper(FilePart(fb)) && FolderOf(fa) == FolderOf(fb);
}

}  // namespace kwt
