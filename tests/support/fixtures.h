// Test helpers: where the real tables lie, and scratch folders for writing.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kwt::test {

namespace fs = std::filesystem;

// Root of the real tables written by other software (read-only input).
// Inside a test, a missing folder skips the test with a message naming it
// (as do AllFixtureTables and CopyTable, which go through it).
fs::path FixturesRoot();

// Every .DB file under the fixtures root, sorted, relative to the root.
std::vector<fs::path> AllFixtureTables();

// A fresh, empty scratch folder, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Copies the table `rel` (relative to the fixtures root) and every file of
// the same stem beside it into `dir`; returns the copied .DB path.
fs::path CopyTable(const fs::path& rel, const fs::path& dir);

// Whole file as bytes.
std::string ReadFile(const fs::path& p);
// Replaces the file's content by `bytes`.
void WriteFile(const fs::path& p, const std::string& bytes);
// The names of the folder's files, sorted.
std::vector<std::string> NamesIn(const fs::path& dir);
// Every file of the folder with its bytes, by name.
std::map<std::string, std::string> FilesIn(const fs::path& dir);

// Runs `work` in a child process that the engine stops (as if killed) before
// its `step`-th write, truncation, rename or removal of a file; the child's
// exit status: kWriteFaultExit when it was stopped, 0 when `work` ended
// before that step, 1 when `work` raised.
int RunStoppedBeforeStep(long step, const std::function<void()>& work);

}  // namespace kwt::test
