/*
 * Splits paths by text alone, without asking the file system; directory part and file part joined
 * give the path back.
 */
#include "engine/io/path.h"

#include "engine/ascii.h"

namespace kwt {

std::string DirPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FilePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UpperExtension(const std::string& path) {
  const std::string name = FilePart(path);
  // Searching only the file name keeps a folder's dot out: "data.v1/kunden" has no extension.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : AsciiUpper(name.substr(dot + 1));
}

}  // namespace kwt
