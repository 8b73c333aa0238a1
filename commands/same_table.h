// Whether two table names stand for one table: the commands that read one
// table and write another (structure copy, merge) refuse to work on one
// table twice.
#pragma once

#include <string>

namespace kwt {

// The file a table name stands for: a name without extension names the .DB
// of that stem, as opening it would.
std::string TableFile(const std::string& path);

// Whether both names reach one file: the same text, a link, another name
// of the same file (a hard link, a path through another folder), or the
// same file in other letter case on a file system that ignores it.
bool SameTableFile(const std::string& a, const std::string& b);

// SameTableFile, or the same name in other letter case in the same folder:
// on a file system that tells them apart, a table created under that name
// would take the other's companions, which are found in any letter case.
bool SameTableName(const std::string& a, const std::string& b);

}  // namespace kwt
