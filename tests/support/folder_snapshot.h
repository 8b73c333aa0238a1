// Test helper: every file below a folder with its bytes, and the names of
// the files that differ between two such snapshots, for checks that a
// refused command wrote nothing. FolderState adds what the system keeps
// about each entry (size, mode, owner, inode, links, modification and
// change times; symbolic links and folders included) for checks that not
// even a time stamp moved.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace kwt::test {

// Every regular file below `dir` with its bytes, by relative path.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[std::filesystem::relative(e.path(), dir).string()] = ReadFile(e.path());
  return m;
}

// The names of the files that differ between two snapshots (added, removed
// or changed), for readable failures.
inline std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> v;
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end()) v.push_back(name + " (entfernt)");
    else if (it->second != bytes) v.push_back(name);
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) v.push_back(name + " (neu)");
  return v;
}

// One entry below a folder as lstat sees it (links are not followed).
struct EntryState {
  char kind = '?';       // 'f' file, 'l' symbolic link, 'd' folder, '?' other
  std::string content;   // a file's bytes, a link's target
  uint64_t size = 0, inode = 0, links = 0;
  unsigned mode = 0, uid = 0, gid = 0;
  int64_t mtimeNs = 0, ctimeNs = 0;
};

// Every entry below `dir`, the folder itself as ".", by relative path.
// Access times are left out: reading is allowed.
inline std::map<std::string, EntryState> FolderState(const std::filesystem::path& dir) {
  std::map<std::string, EntryState> m;
  const auto add = [&](const std::filesystem::path& p, const std::string& name) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    EntryState e;
    e.kind = S_ISREG(st.st_mode) ? 'f' : S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : '?';
    if (e.kind == 'f') e.content = ReadFile(p);
    if (e.kind == 'l') e.content = std::filesystem::read_symlink(p).string();
    e.size = uint64_t(st.st_size);
    e.inode = uint64_t(st.st_ino);
    e.links = uint64_t(st.st_nlink);
    e.mode = unsigned(st.st_mode);
    e.uid = unsigned(st.st_uid);
    e.gid = unsigned(st.st_gid);
    e.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    e.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    m[name] = std::move(e);
  };
  add(dir, ".");
  // (lexically: relative() would resolve the links)
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    add(e.path(), e.path().lexically_relative(dir).string());
  return m;
}

// What differs between two folder states, one line per entry, e.g.
// "Kunden.DB: 4 of 10240 bytes differ from offset 0x49 (0x49-0x4c); mtime, ctime".
inline std::vector<std::string> StateChanges(const std::map<std::string, EntryState>& before,
                                             const std::map<std::string, EntryState>& after) {
  const auto hex = [](uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  std::vector<std::string> v;
  for (const auto& [name, b] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      v.push_back(name + ": removed");
      continue;
    }
    const EntryState& a = it->second;
    std::vector<std::string> what;
    const auto kindName = [](char k) {
      return std::string(k == 'f' ? "file" : k == 'l' ? "symbolic link" : k == 'd' ? "folder" : "other");
    };
    if (a.kind != b.kind) {
      what.push_back(kindName(b.kind) + " -> " + kindName(a.kind));
    } else if (a.content != b.content) {
      if (b.kind == 'l' || a.kind == 'l') {
        what.push_back("link target " + b.content + " -> " + a.content);
      } else {
        const size_t common = std::min(a.content.size(), b.content.size());
        size_t first = common, last = 0, count = 0;
        for (size_t i = 0; i < common; ++i)
          if (a.content[i] != b.content[i]) {
            first = std::min(first, i);
            last = i;
            ++count;
          }
        std::string d = "bytes: ";
        if (count)
          d += std::to_string(count) + " of " + std::to_string(common) + " differ in " + hex(first) + "-" + hex(last);
        if (a.content.size() != b.content.size())
          d += std::string(count ? ", " : "") + "size " + std::to_string(b.content.size()) + " -> " +
               std::to_string(a.content.size());
        what.push_back(d);
      }
    } else if (a.size != b.size) {
      what.push_back("size " + std::to_string(b.size) + " -> " + std::to_string(a.size));
    }
    if (a.mode != b.mode) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "mode %o -> %o", b.mode & 07777, a.mode & 07777);
      what.push_back(buf);
    }
    if (a.uid != b.uid || a.gid != b.gid) what.push_back("owner");
    if (a.inode != b.inode) what.push_back("inode (replaced)");
    if (a.links != b.links) what.push_back("link count " + std::to_string(b.links) + " -> " + std::to_string(a.links));
    if (a.mtimeNs != b.mtimeNs) what.push_back("mtime");
    if (a.ctimeNs != b.ctimeNs) what.push_back("ctime");
    if (!what.empty()) {
      std::string line = name + ":";
      for (size_t i = 0; i < what.size(); ++i) line += (i ? ", " : " ") + what[i];
      v.push_back(line);
    }
  }
  for (const auto& [name, a] : after)
    if (!before.count(name)) v.push_back(name + ": added" + (a.kind == 'd' ? " (folder)" : ""));
  return v;
}

}  // namespace kwt::test
