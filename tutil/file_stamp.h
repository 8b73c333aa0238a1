// What identifies a file's content between two calls of the library
// without reading it: its inode, size and time of last change. A
// verification's finding about a table holds for a later rebuild of the
// same session only while its files keep their stamps.
#pragma once

#include <cstdint>
#include <string>

namespace kwt::tutil {

struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t changedNs = 0;  // st_ctim: any write or metadata change moves it
  bool exists = false;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (exists false when there is none).
FileStamp StampOf(const std::string& path);

}  // namespace kwt::tutil
