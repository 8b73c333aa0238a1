/*
 * One stat call becomes a comparable stamp; on any failure the defaults stay, so two failed calls
 * compare equal.
 */
#include "tutil/file_stamp.h"

#include <sys/stat.h>

namespace kwt::tutil {

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  FileStamp s;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = uint64_t(st.st_dev);
  s.inode = uint64_t(st.st_ino);
  s.size = uint64_t(st.st_size);
  s.changedNs = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

}  // namespace kwt::tutil
