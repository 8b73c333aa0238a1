// Paths as the engine passes them around: plain strings, '/' separated.
#pragma once

#include <string>

namespace kwt {

// Directory part (up to and including the last '/') and file name part.
std::string DirPart(const std::string& path);
std::string FilePart(const std::string& path);
// The extension of the file name, without its dot, in ASCII capitals
// ("kunden.dbf" -> "DBF"); empty when the name has none.
std::string UpperExtension(const std::string& path);

}  // namespace kwt
