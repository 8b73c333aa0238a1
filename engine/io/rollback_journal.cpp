#include "engine/io/rollback_journal.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/errors.h"
#include "engine/io/path.h"

namespace kwt {

namespace {

constexpr char kMagic[8] = {'K', 'W', 'T', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kHeadSize = sizeof kMagic + 4;
constexpr uint8_t kKindTracked = 1;
constexpr uint8_t kKindBytes = 2;
constexpr uint8_t kKindKept = 3;
constexpr uint64_t kAbsent = ~uint64_t(0);
// The lock a living writer holds on its journal: the byte its temporary
// files carry (temp_file.h), so that nobody takes either for a leftover.
constexpr uint64_t kJournalLock = 0x7FFFFFFF00000020ull;
// Records are written when this much has gathered, and saved bytes are
// read in pieces of at most this size.
constexpr size_t kBufferLimit = size_t(1) << 20;
// A journal larger than this is not read whole for a rollback: its
// records are read one at a time.
constexpr uint32_t kMaxRecord = 0x40000000;

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutLE64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint64_t GetLE64(const uint8_t* p) { return uint64_t(getLE32(p)) | (uint64_t(getLE32(p + 4)) << 32); }
void PutName(Bytes& out, const std::string& name) {
  out.push_back(uint8_t(name.size()));
  out.push_back(uint8_t(name.size() >> 8));
  out.insert(out.end(), name.begin(), name.end());
}

uint32_t RecordCrc(uint32_t nonce, uint8_t kind, const uint8_t* payload, uint32_t len) {
  uint8_t head[9];
  putLE32(head, nonce);
  head[4] = kind;
  putLE32(head + 5, len);
  return Crc32(Crc32(0, head, sizeof head), payload, len);
}

// A file name that stays in the table's folder.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

[[noreturn]] void RaiseErrno(int err, const std::string& path) {
  RaiseEngine(err == ENOSPC || err == EDQUOT ? dbierr::kDiskFull
              : err == EACCES || err == EPERM || err == EROFS ? dbierr::kOsAccess
                                                             : dbierr::kWriteError,
              "Datei: " + path + "\n" + OsReason(err));
}

void SyncFd(int fd, const std::string& path) {
  if (::fdatasync(fd) != 0) RaiseErrno(errno, path);
}

// Copies the file at `from` to a new file `to` and makes it durable.
void CopyFile(const std::string& from, const std::string& to) {
  File src(from, File::Mode::ReadOnly);
  File dst(to, File::Mode::CreateNew);
  Bytes buf(kBufferLimit);
  uint64_t at = 0;
  for (;;) {
    const size_t n = src.ReadSome(at, buf);
    if (n == 0) break;
    dst.WriteExact(at, std::span<const uint8_t>(buf.data(), n));
    at += n;
  }
  dst.Sync();
}

// One parsed journal.
struct Parsed {
  struct TrackedFile {
    std::string name;
    uint64_t size = 0;
  };
  struct SavedBytes {
    uint8_t id = 0;
    uint64_t offset = 0;
    uint64_t at = 0;  // where the bytes lie in the journal
    uint32_t len = 0;
  };
  struct KeptFile {
    std::string member, copy;
  };
  std::map<uint8_t, TrackedFile> tracked;
  std::vector<SavedBytes> saved;
  std::vector<KeptFile> kept;
};

// Reads the records of the journal open in `f` up to the first one that
// does not check.
Parsed Parse(const File& f) {
  Parsed p;
  const uint64_t size = f.Size();
  uint8_t head[kHeadSize];
  if (size < kHeadSize || f.ReadSome(0, head) != kHeadSize || std::memcmp(head, kMagic, sizeof kMagic) != 0)
    return p;
  const uint32_t nonce = getLE32(head + sizeof kMagic);
  uint64_t at = kHeadSize;
  Bytes payload;
  while (at + 9 <= size) {
    uint8_t rh[5];
    if (f.ReadSome(at, rh) != sizeof rh) break;
    const uint8_t kind = rh[0];
    const uint32_t len = getLE32(rh + 1);
    if (len > kMaxRecord || at + 5 + uint64_t(len) + 4 > size) break;
    // Saved bytes are checked here and read again when they are put back.
    payload.resize(len);
    if (f.ReadSome(at + 5, payload) != len) break;
    uint8_t crc[4];
    if (f.ReadSome(at + 5 + len, crc) != sizeof crc || getLE32(crc) != RecordCrc(nonce, kind, payload.data(), len))
      break;
    const uint8_t* q = payload.data();
    if (kind == kKindTracked && len >= 11) {
      const uint16_t n = getLE16(q + 9);
      if (11u + n != len) break;
      std::string name(reinterpret_cast<const char*>(q + 11), n);
      if (!PlainName(name)) break;
      p.tracked[q[0]] = {name, GetLE64(q + 1)};
    } else if (kind == kKindBytes && len >= 9) {
      if (!p.tracked.count(q[0])) break;
      p.saved.push_back({q[0], GetLE64(q + 1), at + 5 + 9, len - 9});
    } else if (kind == kKindKept && len >= 2) {
      const uint16_t n = getLE16(q);
      if (2u + n > len) break;
      std::string member(reinterpret_cast<const char*>(q + 2), n);
      std::string copy(reinterpret_cast<const char*>(q + 2 + n), len - 2 - n);
      if (!PlainName(member) || (!copy.empty() && !PlainName(copy))) break;
      p.kept.push_back({member, copy});
    } else {
      break;
    }
    at += 5 + uint64_t(len) + 4;
  }
  return p;
}

// Puts the files of the parsed journal back (the journal's file open in
// `j`, the folder `dir`). Each step may have been made before by a
// rollback that was cut short, so each one is safe to repeat.
void Apply(const File& j, const Parsed& p, const std::string& dir) {
  // Saved bytes first, then the sizes: bytes beyond a file's old size are
  // never saved, so the order does not matter for them.
  std::map<uint8_t, File> files;
  auto open = [&](uint8_t id) -> File* {
    auto it = files.find(id);
    if (it != files.end()) return &it->second;
    const Parsed::TrackedFile& t = p.tracked.at(id);
    if (!FileExists(dir + t.name)) return nullptr;
    return &files.emplace(id, File(dir + t.name, File::Mode::ReadWrite)).first->second;
  };
  Bytes buf;
  for (const Parsed::SavedBytes& s : p.saved) {
    File* f = open(s.id);
    if (!f) continue;
    buf.resize(s.len);
    j.ReadExact(s.at, buf);
    f->WriteExact(s.offset, buf);
  }
  for (const auto& [id, t] : p.tracked) {
    if (t.size == kAbsent) {
      files.erase(id);
      RemovePath(dir + t.name);
      continue;
    }
    File* f = open(id);
    if (f && f->Size() != t.size) f->Truncate(t.size);
  }
  for (auto& [id, f] : files) f.Sync();
  // Kept files go back in the reverse order of keeping (a file kept twice
  // is not possible: Keep notes each path once).
  for (auto it = p.kept.rbegin(); it != p.kept.rend(); ++it) {
    if (it->copy.empty()) {
      RemovePath(dir + it->member);
    } else if (FileExists(dir + it->copy)) {
      // (When the member was not replaced yet, both names are links of one
      // file, and the rename leaves both: the copy's name goes then.)
      RenamePath(dir + it->copy, dir + it->member);
      RemovePath(dir + it->copy);
    }
  }
  SyncFolderOf(dir + "x");
}

}  // namespace

std::string RollbackJournalPath(const std::string& dbPath) { return dbPath + kRollbackJournalSuffix; }

RollbackJournal::RollbackJournal(std::string dbPath) : dbPath_(std::move(dbPath)), path_(RollbackJournalPath(dbPath_)) {
  // Written and locked under a temporary name, then given its name by a
  // link, which fails when a journal exists: nobody ever sees it unlocked.
  const std::string tmp = path_ + ".new";
  RemovePath(tmp);  // (a leftover of a writer killed in these few steps; we hold the write lock)
  file_ = File(tmp, File::Mode::CreateNew);
  try {
    if (!file_.TryLock(File::LockKind::Exclusive, kJournalLock, 1))
      RaiseEngine(dbierr::kLocked, "Datei: " + path_);
    std::random_device rd;
    nonce_ = rd();
    Bytes head(kMagic, kMagic + sizeof kMagic);
    head.resize(kHeadSize);
    putLE32(head.data() + sizeof kMagic, nonce_);
    file_.WriteExact(0, head);
    written_ = head.size();
    if (::link(tmp.c_str(), path_.c_str()) != 0) {
      const int err = errno;
      if (err == EEXIST)
        RaiseEngine(dbierr::kLocked, "Datei: " + dbPath_ + "\nEine andere Änderung der Tabelle ist nicht abgeschlossen (" +
                                         FilePart(path_) + ").");
      RaiseErrno(err, path_);
    }
  } catch (...) {
    file_.Close();
    ::unlink(tmp.c_str());
    throw;
  }
  ::unlink(tmp.c_str());
  unsynced_ = true;
}

RollbackJournal::~RollbackJournal() = default;

void RollbackJournal::Append(uint8_t kind, const Bytes& payload) {
  const size_t at = buffer_.size();
  buffer_.resize(at + 5 + payload.size() + 4);
  uint8_t* p = buffer_.data() + at;
  p[0] = kind;
  putLE32(p + 1, uint32_t(payload.size()));
  if (!payload.empty()) std::memcpy(p + 5, payload.data(), payload.size());
  putLE32(p + 5 + payload.size(), RecordCrc(nonce_, kind, payload.data(), uint32_t(payload.size())));
  if (buffer_.size() >= kBufferLimit) WriteBuffer();
}

void RollbackJournal::WriteBuffer() {
  if (buffer_.empty()) return;
  file_.WriteExact(written_, buffer_);
  written_ += buffer_.size();
  buffer_.clear();
  unsynced_ = true;
}

int RollbackJournal::Track(const File& f) {
  const std::string name = FilePart(f.Path());
  for (size_t i = 0; i < tracked_.size(); ++i)
    if (tracked_[i].name == name) return int(i);
  if (tracked_.size() >= 255) RaiseEngine(dbierr::kInvalidParam, "Datei: " + path_);
  Tracked t;
  t.name = name;
  t.reader = File(f.Path(), File::Mode::ReadOnly);
  t.size = t.reader.Size();
  Bytes payload;
  payload.push_back(uint8_t(tracked_.size()));
  PutLE64(payload, t.size);
  PutName(payload, name);
  Append(kKindTracked, payload);
  tracked_.push_back(std::move(t));
  return int(tracked_.size()) - 1;
}

void RollbackJournal::Save(int id, uint64_t offset, uint64_t len) {
  Tracked& t = tracked_.at(size_t(id));
  uint64_t end = std::min(offset + len, t.size);
  if (offset >= end) return;
  // The parts of [offset, end) that no saved range covers.
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  uint64_t pos = offset;
  auto it = t.saved.upper_bound(offset);
  if (it != t.saved.begin()) {
    auto prev = std::prev(it);
    if (prev->second > pos) pos = prev->second;
  }
  for (; pos < end; ++it) {
    const uint64_t next = it == t.saved.end() ? end : std::min(it->first, end);
    if (next > pos) gaps.emplace_back(pos, next);
    if (it == t.saved.end()) break;
    pos = std::max(pos, it->second);
  }
  if (gaps.empty()) return;
  Bytes payload;
  for (auto [from, to] : gaps) {
    for (uint64_t at = from; at < to;) {
      const size_t n = size_t(std::min<uint64_t>(to - at, kBufferLimit));
      payload.assign(9, 0);
      payload[0] = uint8_t(id);
      for (int i = 0; i < 8; ++i) payload[1 + size_t(i)] = uint8_t(at >> (8 * i));
      payload.resize(9 + n);
      t.reader.ReadExact(at, std::span<uint8_t>(payload.data() + 9, n));
      Append(kKindBytes, payload);
      at += n;
    }
    // Merge into the saved ranges.
    uint64_t a = from, b = to;
    auto lo = t.saved.lower_bound(a);
    if (lo != t.saved.begin() && std::prev(lo)->second >= a) --lo;
    while (lo != t.saved.end() && lo->first <= b) {
      a = std::min(a, lo->first);
      b = std::max(b, lo->second);
      lo = t.saved.erase(lo);
    }
    t.saved.emplace(a, b);
  }
}

void RollbackJournal::Keep(const std::string& path) {
  for (const std::string& k : kept_)
    if (k == path) return;
  std::string copyName;
  if (FileExists(path)) {
    copyName = FilePart(path_) + "." + std::to_string(copies_.size() + 1);
    const std::string copy = DirPart(path_) + copyName;
    RemovePath(copy);  // (left by an earlier batch that was cut short after its commit)
    if (::link(path.c_str(), copy.c_str()) != 0) {
      const int err = errno;
      if (err != EPERM && err != EXDEV && err != EMLINK && err != ENOTSUP && err != EOPNOTSUPP) RaiseErrno(err, copy);
      CopyFile(path, copy);
    }
    copies_.push_back(copy);
  }
  Bytes payload;
  PutName(payload, FilePart(path));
  payload.insert(payload.end(), copyName.begin(), copyName.end());
  Append(kKindKept, payload);
  kept_.push_back(path);
  folderSynced_ = false;
}

void RollbackJournal::Sync() {
  WriteBuffer();
  if (!unsynced_ && folderSynced_) return;
  if (unsynced_) SyncFd(file_.Fd(), path_);
  unsynced_ = false;
  if (!folderSynced_) {
    SyncFolderOf(path_);
    folderSynced_ = true;
  }
}

void RollbackJournal::Commit() {
  if (done_) return;
  RemovePath(path_);
  // The batch counts as ended once the journal's removal is on disk; only
  // then may the kept files go. (Without kept files a journal that comes
  // back after a power failure rolls back to a consistent state: no need
  // to wait for the folder.)
  if (!copies_.empty()) SyncFolderOf(path_);
  done_ = true;
  file_.Close();
  for (const std::string& c : copies_) {
    try {
      RemovePath(c);
    } catch (const EDBEngineError&) {
      // A leftover copy harms nobody; the next batch replaces it.
    }
  }
}

void RollbackJournal::RollBack() {
  if (done_) return;
  // Records not written yet stand for writes that were never made (every
  // write waits for the records it depends on): what the file holds is the
  // whole journal. (Writing them now could fail on a full disk.)
  buffer_.clear();
  Apply(file_, Parse(file_), DirPart(dbPath_));
  // Copies kept after the last record that reached the file: their files
  // were never replaced (a replacement waits for its record).
  for (const std::string& c : copies_) RemovePath(c);
  RemovePath(path_);
  SyncFolderOf(path_);
  done_ = true;
  file_.Close();
}

bool HasRollbackJournal(const std::string& dbPath) {
  struct stat st;
  return ::lstat(RollbackJournalPath(dbPath).c_str(), &st) == 0;
}

bool RollbackJournalInUse(const std::string& dbPath) {
  try {
    const File j(RollbackJournalPath(dbPath), File::Mode::ReadOnly);
    return j.Conflicts(File::LockKind::Exclusive, kJournalLock, 1);
  } catch (const EDBEngineError&) {
    return false;
  }
}

bool IsJournalSideFile(const std::string& fileName, const std::string& dbName) {
  const std::string journal = dbName + kRollbackJournalSuffix + ".";
  if (fileName.size() <= journal.size() || fileName.compare(0, journal.size(), journal) != 0) return false;
  const std::string rest = fileName.substr(journal.size());
  if (rest == "new") return true;
  return rest.find_first_not_of("0123456789") == std::string::npos;
}

bool RollBackInterruptedBatch(const std::string& dbPath) {
  const std::string path = RollbackJournalPath(dbPath);
  if (!HasRollbackJournal(dbPath)) return false;
  File j(path, File::Mode::ReadWrite);
  if (!j.TryLock(File::LockKind::Exclusive, kJournalLock, 1))
    RaiseEngine(dbierr::kLocked, "Datei: " + dbPath + "\nEine Änderung der Tabelle ist gerade im Gang.");
  // Another program may have rolled it back and removed it meanwhile.
  struct stat named, opened;
  if (::stat(path.c_str(), &named) != 0 || ::fstat(j.Fd(), &opened) != 0 || named.st_ino != opened.st_ino ||
      named.st_dev != opened.st_dev)
    return false;
  const std::string dir = DirPart(dbPath);
  Apply(j, Parse(j), dir);
  RemovePath(path);
  SyncFolderOf(path);
  // Copies that the rollback did not need (kept by a batch that was cut
  // short before it noted them) are leftovers now: RemoveStaleTempFiles.
  return true;
}

}  // namespace kwt
