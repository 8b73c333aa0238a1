// Files written under a temporary name beside their final place and put there
// by one rename, so that readers see the old or the new file, never a mix.
//
// The temporary name is the final one with ".kwt-" and six random characters
// appended (Kunden.PX.kwt-a8Xq2Z). While its writer lives, a temporary file
// carries a lock on its description; a file of that name without the lock is
// the leftover of a writer that was killed, which RemoveStaleTempFiles (leftovers.h) takes
// away the next time the table is written.
#pragma once

#include <span>
#include <string>

#include "engine/io/file_io.h"

namespace kwt {

class TempFile {
 public:
  // Creates the temporary file for `finalPath`, writable by us, with the
  // permissions (and, where the system lets us, the owner) of the file it
  // will replace, else those a new file gets. Raises kWriteError / kDiskFull.
  explicit TempFile(std::string finalPath);
  // Removes the file unless it was committed.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  File& file() { return file_; }
  const std::string& path() const { return path_; }
  const std::string& finalPath() const { return final_; }

  // Lets go of the file under its temporary name: it stays (a journal that
  // names it puts it in place, family_swap.h). Further calls do nothing.
  void Release();

  // Gives the file its final name, replacing what is there in one step.
  // With `durable`, its content reaches the disk first (the folder entry
  // still needs SyncFolderOf). Further calls do nothing.
  void Commit(bool durable = true);

 private:
  std::string final_, path_;
  File file_;
  bool committed_ = false;
};

// Writes `image` to `path` through a temporary file and rename (not synced).
void ReplaceFile(const std::string& path, std::span<const uint8_t> image);

// Whether `fileName` is the name of a temporary file; `finalName` gets the
// name it would be committed to.
bool IsTempFileName(const std::string& fileName, std::string* finalName = nullptr);

// Whether the writer of the temporary file at `path` still lives (it holds
// the file's lock), or the file cannot be probed.
bool TempFileInUse(const std::string& path);

}  // namespace kwt
