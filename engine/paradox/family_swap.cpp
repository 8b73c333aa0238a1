/*
 * Swaps a table's files for those of a newly built family through a redo journal. Each entry point
 * turns its input into a Journal of patches, renames and removals with paths relative to the
 * table's folder, and Replace writes it beside the .DB before Carry touches a table file. Carry
 * deletes the journal only after its last step, so a run that was cut short leaves it behind, and
 * FinishInterruptedReplace decodes it and runs Carry again. That works because the steps look at
 * what is already done or write the same bytes again. A started change is thus completed, not
 * rolled back.
 */
#include "engine/paradox/family_swap.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <vector>

#include "engine/ascii.h"
#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/lock_files.h"
#include "engine/io/table_hold.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"

namespace kwt {

namespace {

// Version 1 always ends with the table's move; version 2 may patch the
// table's .DB instead and need not move it.
constexpr char kJournalHead1[] = "kwt-swap 1";
constexpr char kJournalHead[] = "kwt-swap 2";
// The lock a living writer holds on its journal (the byte its temporary
// files carry, temp_file.h).
constexpr uint64_t kLiveLock = 0x7FFFFFFF00000020ull;
// FinishInterruptedReplace strips this from a file name to find the journal when a caller names
// the twin: New_Kunden.DB leads to the journal of Kunden.DB.
constexpr char kTwinPrefix[] = "New_";

// One rename; both paths relative to the table's folder (a file name, or
// a path into a folder below it).
struct Move {
  std::string from, to;
};

// Bytes to write at a fixed offset. They are the final contents and not a difference, so writing
// them a second time leaves the same result.
struct Patch {
  std::string file;  // relative to the table's folder
  uint64_t offset = 0;
  Bytes bytes;
};

struct Journal {
  std::vector<Patch> patches;         // first, into files that stay
  std::vector<Move> companions;       // in this order
  std::vector<std::string> removals;  // members of the table that the new family has no counterpart for
  // False when the .DB stays where it is and is at most patched; `db` is then empty and must not
  // be used.
  bool hasDb = true;
  Move db;                            // last
};

std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// Reverses Hex and accepts only what Hex writes: pairs of upper-case digits, high half first ("4F"
// gives 0x4F). An odd length or any other character gives nullopt, while an empty string is a
// valid empty patch.
std::optional<Bytes> FromHex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  Bytes b;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b.push_back(uint8_t(hi * 16 + lo));
  }
  return b;
}

// A path relative to the table's folder that stays inside it.
bool Inside(const std::string& rel) {
  if (rel.empty() || rel.front() == '/') return false;
  size_t start = 0;
  // The bound includes the end of the string so that a trailing slash is caught: for "a/" the
  // second round starts at 2, finds an empty part and refuses it.
  while (start <= rel.size()) {
    const size_t slash = rel.find('/', start);
    const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// Tabs separate the fields of a journal line and newlines end it, so neither may appear raw in a
// name; the backslash is doubled to keep the reversal unambiguous.
std::string Escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::optional<std::string> Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // A backslash as the last character has nothing to stand for, so the name is refused.
    if (++i == s.size()) return std::nullopt;
    if (s[i] == '\\') out += '\\';
    else if (s[i] == 't') out += '\t';
    else if (s[i] == 'n') out += '\n';
    else return std::nullopt;
  }
  // Decode passes every path of a journal through here, so none that it accepts can lead out of
  // the table's folder.
  if (!Inside(out)) return std::nullopt;
  return out;
}

// Writes one line per step, for example "patch", "Kunden.DB", "6", "0A00" parted by tabs. Decode
// insists that the table's line comes after the other steps, so its place here must stay.
std::string Encode(const Journal& j) {
  std::string out = std::string(kJournalHead) + "\n";
  for (const Patch& p : j.patches)
    out += "patch\t" + Escape(p.file) + "\t" + std::to_string(p.offset) + "\t" + Hex(p.bytes) + "\n";
  for (const Move& m : j.companions) out += "move\t" + Escape(m.from) + "\t" + Escape(m.to) + "\n";
  for (const std::string& r : j.removals) out += "remove\t" + Escape(r) + "\n";
  if (j.hasDb) out += "table\t" + Escape(j.db.from) + "\t" + Escape(j.db.to) + "\n";
  // Marks the text as complete: Decode refuses a journal without this line, so one that was cut
  // off is not carried out in part.
  out += "end\n";
  return out;
}

// Accepts a journal whole or not at all: an unknown line, a wrong number of fields or a bad path
// gives nullopt. Steps are collected by kind, so their order across kinds is set by Carry and not
// by the lines.
std::optional<Journal> Decode(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || (line != kJournalHead && line != kJournalHead1)) return std::nullopt;
  const bool v1 = line == kJournalHead1;
  Journal j;
  j.hasDb = false;
  bool ended = false;
  while (std::getline(in, line)) {
    if (ended) return std::nullopt;
    if (line == "end") {
      ended = true;
      continue;
    }
    std::vector<std::string> parts;
    // Empty fields are kept, so "move" with an empty source still has three parts and is then
    // refused by Unescape for its empty path.
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (j.hasDb) return std::nullopt;  // the table's move comes last
    const std::string& kind = parts[0];
    if (kind == "remove" && parts.size() == 2) {
      const auto path = Unescape(parts[1]);
      if (!path) return std::nullopt;
      j.removals.push_back(*path);
    } else if (kind == "patch" && parts.size() == 4 && !v1) {
      const auto file = Unescape(parts[1]);
      const auto bytes = FromHex(parts[3]);
      // Digits only, and at most 15 of them, keep the value below 10^15, so std::stoull below can
      // neither throw nor overflow.
      if (!file || !bytes || parts[2].empty() || parts[2].find_first_not_of("0123456789") != std::string::npos ||
          parts[2].size() > 15)
        return std::nullopt;
      j.patches.push_back({*file, std::stoull(parts[2]), *bytes});
    } else if ((kind == "move" || kind == "table") && parts.size() == 3) {
      const auto from = Unescape(parts[1]);
      const auto to = Unescape(parts[2]);
      if (!from || !to) return std::nullopt;
      if (kind == "move") {
        j.companions.push_back({*from, *to});
      } else {
        j.db = {*from, *to};
        j.hasDb = true;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!ended || (v1 && !j.hasDb)) return std::nullopt;
  return j;
}

std::string ReadWhole(const std::string& path) {
  File f(path, File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  // The limit of 1048576 bytes is tested before the buffer is allocated, so a huge file under the
  // journal's name costs no memory.
  if (size > (1u << 20)) RaiseEngine(dbierr::kCorruptData, "Datei: " + path + " (zu groß)");
  std::string s(size_t(size), '\0');
  f.ReadExact(0, {reinterpret_cast<uint8_t*>(s.data()), s.size()});
  return s;
}

bool SameDefinition(const SecondaryIndexDef& a, const SecondaryIndexDef& b) {
  // `descending` may be shorter than `fields`, and missing entries count as ascending: for two
  // fields, an empty list equals {false, false}.
  std::vector<bool> da = a.descending, db = b.descending;
  da.resize(a.fields.size(), false);
  db.resize(b.fields.size(), false);
  return AsciiEqualNoCase(a.name, b.name) && a.fields == b.fields && da == db &&
         a.caseInsensitive == b.caseInsensitive && a.unique == b.unique && a.maintained == b.maintained;
}

// Promises that the table is unchanged, so it may be called only while planning, before Replace
// has written the journal.
[[noreturn]] void Mismatch(const std::string& what) {
  RaiseEngine(dbierr::kInvalidParam, what + "; die Tabelle wurde nicht verändert");
}

// The moves that put the twin's members in the places of the table's.
Journal Plan(Table& source, Table& twin) {
  const TableFamily src = FindFamily(source.Path());
  const TableFamily tw = FindFamily(twin.Path());
  // A damaged member cannot be matched with one of the twin's, so the plan is given up before
  // anything is written.
  if (!src.damaged.empty()) Mismatch("Die Datei " + FilePart(src.damaged.front()) + " der Tabelle ist nicht lesbar");
  Journal j;
  std::vector<std::string> targets;  // full paths, to notice two moves onto one file
  // Records one rename and refuses a second one onto the same target, which would otherwise
  // overwrite the file just moved there.
  auto add = [&](const std::string& from, const std::string& to) {
    if (std::find(targets.begin(), targets.end(), to) != targets.end())
      Mismatch("Zwei Dateien der neuen Tabelle fielen auf " + FilePart(to));
    targets.push_back(to);
    j.companions.push_back({FilePart(from), FilePart(to)});
  };
  // CompanionPath yields the existing file of the table in its own spelling, so the new index
  // takes the place of Kunden.px instead of appearing beside it as Kunden.PX.
  if (!tw.px.empty()) add(tw.px, CompanionPath(source.Path(), "PX"));
  if (!tw.mb.empty()) add(tw.mb, CompanionPath(source.Path(), "MB"));
  if (!tw.val.empty()) add(tw.val, CompanionPath(source.Path(), "VAL"));

  // Secondary indexes by their definition.
  struct Index {
    std::string x;
    SecondaryIndexDef def;
    bool used = false;
  };
  // Pairs indexes by what they index and not by extension, as the twin may have numbered them
  // differently: its .X02 can go to the table's .X01 if the definitions agree. The table's
  // extensions are kept.
  std::vector<Index> srcIndexes;
  for (const std::string& x : src.secondary)
    if (IsXFile(x)) srcIndexes.push_back({x, ReadSecondaryIndexDef(source, x)});
  for (const std::string& x : tw.secondary) {
    if (!IsXFile(x)) continue;
    const SecondaryIndexDef def = ReadSecondaryIndexDef(twin, x);
    // The `used` flag makes the pairing one to one: of two twin indexes with the same definition,
    // the second cannot claim the file the first has taken.
    auto it = std::find_if(srcIndexes.begin(), srcIndexes.end(),
                           [&](const Index& i) { return !i.used && SameDefinition(i.def, def); });
    if (it == srcIndexes.end()) Mismatch("Der Index " + def.name + " der neuen Tabelle fehlt in der alten");
    it->used = true;
    add(x, it->x);
    // The Y file follows its X file to the extension chosen for that one, so the pair stays
    // together.
    const std::string y = YPathFor(x);
    if (FileExists(y)) add(y, YPathFor(it->x));
  }
  for (const Index& i : srcIndexes)
    if (!i.used) Mismatch("Der Index " + i.def.name + " (" + FilePart(i.x) + ") fehlt in der neuen Tabelle");
  // Y files of the table without an X file of their own would stay behind
  // beside indexes that no longer fit them.
  for (const std::string& y : src.secondary)
    if (!IsXFile(y) && std::find(targets.begin(), targets.end(), y) == targets.end())
      Mismatch("Die Indexdatei " + FilePart(y) + " gehört zu keinem Index");
  j.db = {FilePart(twin.Path()), FilePart(source.Path())};
  return j;
}

// Steps 2 to 5 for the journal at `journalPath`; each step may have been
// made before (by a run that was killed), so each looks first. `dbPath` is
// the table's .DB.
void Carry(const std::string& dir, const std::string& journalPath, const Journal& j, bool lock,
           const std::function<void(int)>& onStep) {
  const std::string tableDb = dir + (j.hasDb ? j.db.to : std::string());
  const std::string twinDb = j.hasDb ? dir + j.db.from : std::string();
  std::vector<TableHold> holds;
  // The twin's .DB is the mark of progress: its rename is the last step on the table's files, so
  // while it is there the swap is unfinished. If it is gone and the table's .DB exists, that
  // rename was already made.
  const bool twinThere = j.hasDb && FileExists(twinDb);
  if (lock) {
    // Asked for by FinishInterruptedReplace only; Replace passes false. The holds last until Carry
    // returns.
    if (twinThere) holds.emplace_back(twinDb);
    if (twinThere && FileExists(tableDb)) holds.emplace_back(tableDb);
  }
  if (twinThere) {
    if (onStep) onStep(1);
    // The old .DB goes first and the new one arrives last. In between no .DB has the table's name,
    // so nobody can open an old .DB with new companions or the reverse.
    RemovePath(tableDb);
  } else if (j.hasDb && !FileExists(tableDb)) {
    RaiseEngine(dbierr::kCorruptData, "Datei: " + journalPath +
                                          " (weder die Tabelle noch ihr Zwilling sind vorhanden; nichts wurde geändert)");
  }
  // Each patch is synced before the next step, and so before the journal that could repeat it is
  // deleted.
  for (const Patch& p : j.patches) {
    if (!FileExists(dir + p.file)) continue;
    File f(dir + p.file, File::Mode::ReadWrite);
    f.WriteExact(p.offset, p.bytes);
    f.Sync();
  }
  // A source that is gone was moved by an earlier run and is passed over.
  for (const Move& m : j.companions)
    if (FileExists(dir + m.from)) RenamePath(dir + m.from, dir + m.to);
  for (const std::string& r : j.removals) RemovePath(dir + r);
  if (twinThere) {
    if (onStep) onStep(2);
    RenamePath(twinDb, tableDb);
  }
  // The renames and removals must be on disk before the journal goes; otherwise a power failure
  // could lose them with nothing left to repeat them from. The second sync does the same for the
  // journal's own deletion.
  SyncFolderOf(journalPath);
  RemovePath(journalPath);
  SyncFolderOf(journalPath);
}

// Steps 1 to 5 for the journal `j` of the table at `dbPath`.
void Replace(const std::string& dbPath, const Journal& j, const std::function<void(int)>& onStep,
             const std::function<void()>& journaled = {}) {
  const std::string dir = DirPart(dbPath);
  const std::string journalPath = SwapJournalPath(dbPath);
  // The last look before the table itself is touched.
  CheckNoForeignUse(dbPath);
  // Declared outside the block so that its lock lasts until Replace returns;
  // FinishInterruptedReplace tests for it and leaves a journal with a living writer alone.
  File live;
  {
    const std::string text = Encode(j);
    TempFile t(journalPath);
    t.file().WriteExact(0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    t.Commit(true);
    // Held while the steps run: nobody else carries them meanwhile.
    live = File(journalPath, File::Mode::ReadOnly);
    live.TryLock(File::LockKind::Shared, kLiveLock, 1);
  }
  // The journal's folder entry has to be durable before the first table file changes. From here on
  // the change is meant to be finished, which is what `journaled` tells the caller.
  SyncFolderOf(journalPath);
  if (journaled) journaled();
  // Carry deletes the journal only at its end, so after an error it is still there for a later
  // run. The error code is kept and the message says so.
  try {
    Carry(dir, journalPath, j, false, onStep);
  } catch (const EDBEngineError& e) {
    throw EDBEngineError(e.Code(), std::string(e.what()) + "\nDie neuen Dateien der Tabelle " + dbPath +
                                       " sind vollständig; der nächste Befehl, der die Tabelle nennt, setzt sie an "
                                       "ihren Platz.");
  }
}

}  // namespace

std::string SwapJournalPath(const std::string& dbPath) { return dbPath + kSwapJournalSuffix; }

// Both tables must lie in the same folder, because Plan records bare file names. Plan also demands
// that their secondary indexes correspond; ReplaceByFamily makes no such comparison.
void ReplaceWithTwin(Table& source, Table& twin, const std::function<void(int)>& onStep,
                     const std::vector<std::string>& alsoRemove) {
  const std::string dir = DirPart(source.Path());
  if (DirPart(twin.Path()) != dir) RaiseEngine(dbierr::kInvalidParam, "Datei: " + twin.Path());
  Journal j = Plan(source, twin);
  for (const std::string& r : alsoRemove) {
    if (DirPart(r) != dir || !Inside(FilePart(r))) RaiseEngine(dbierr::kInvalidParam, "Datei: " + r);
    j.removals.push_back(FilePart(r));
  }
  Replace(source.Path(), j, onStep);
}

// Matches companions by extension alone and reads no index definitions. The new family may lie in
// a folder below the table's, since paths are recorded relative to it. `whole` decides whether the
// forms, reports and settings of the old table are replaced too or stay.
void ReplaceByFamily(const std::string& dbPath, const std::string& newDbPath, const std::function<void(int)>& onStep,
                     bool whole, const std::vector<std::string>& alsoRemove) {
  const std::string dir = DirPart(dbPath);
  const auto relative = [&](const std::string& path) {
    if (path.compare(0, dir.size(), dir) != 0 || !Inside(path.substr(dir.size())))
      RaiseEngine(dbierr::kInvalidParam, "Datei: " + path + " (nicht im Ordner der Tabelle)");
    return path.substr(dir.size());
  };
  const TableFamily table = FindFamily(dbPath);
  const TableFamily fresh = FindFamily(newDbPath);
  const std::vector<std::string> members = table.All();
  Journal j;
  std::vector<std::string> targets;
  for (const std::string& from : fresh.All()) {
    // The .DB is left out here because it goes into `j.db`, which Carry moves last.
    if (from == fresh.db) continue;
    const std::string name = FilePart(from);
    // The extension carries over and the stem changes: tmp/New.X01 becomes Kunden.X01 beside
    // Kunden.DB.
    const std::string to = CompanionPath(dbPath, name.substr(name.rfind('.') + 1));
    if (std::find(targets.begin(), targets.end(), to) != targets.end())
      Mismatch("Zwei Dateien der neuen Tabelle fielen auf " + FilePart(to));
    // A foreign file that merely shares the stem (a text log named .PX)
    // is never taken for a member and replaced.
    if (FileExists(to) && std::find(members.begin(), members.end(), to) == members.end())
      Mismatch("Die Datei " + to + " existiert bereits und gehört nicht zur Tabelle");
    targets.push_back(to);
    j.companions.push_back({relative(from), relative(to)});
  }
  // Damaged members are included, so a broken index does not stay behind beside the new table.
  std::vector<std::string> replaced = table.secondary;
  replaced.insert(replaced.end(), table.damaged.begin(), table.damaged.end());
  for (const std::string* p : {&table.px, &table.mb, &table.val})
    if (!p->empty()) replaced.push_back(*p);
  if (whole) replaced.insert(replaced.end(), table.other.begin(), table.other.end());
  // Old files that are also targets must not be listed: Carry removes after it moves, so it would
  // delete the new file just put there.
  for (const std::string& old : replaced)
    if (std::find(targets.begin(), targets.end(), old) == targets.end()) j.removals.push_back(relative(old));
  for (const std::string& r : alsoRemove) {
    if (DirPart(r) != dir || !Inside(FilePart(r))) RaiseEngine(dbierr::kInvalidParam, "Datei: " + r);
    j.removals.push_back(FilePart(r));
  }
  j.db = {relative(newDbPath), relative(dbPath)};
  Replace(dbPath, j, onStep);
}

// Takes a finished list of steps from the caller and only checks that the paths lie inside the
// table's folder. The patches all go to the table's own .DB.
void ApplyFamilyChange(const std::string& dbPath, const FamilyChange& change, const std::function<void()>& journaled) {
  const std::string dir = DirPart(dbPath);
  const auto relative = [&](const std::string& path) {
    if (path.compare(0, dir.size(), dir) != 0 || !Inside(path.substr(dir.size())))
      RaiseEngine(dbierr::kInvalidParam, "Datei: " + path + " (nicht im Ordner der Tabelle)");
    return path.substr(dir.size());
  };
  Journal j;
  for (const FamilyChange::Patch& p : change.dbPatches) j.patches.push_back({relative(dbPath), p.offset, p.bytes});
  for (const auto& [from, to] : change.moves) j.companions.push_back({relative(from), relative(to)});
  for (const std::string& r : change.removals) j.removals.push_back(relative(r));
  // Without a new .DB the table's file is never removed or renamed, only patched in place.
  j.hasDb = !change.newDb.empty();
  if (j.hasDb) j.db = {relative(change.newDb), relative(dbPath)};
  Replace(dbPath, j, {}, journaled);
}

// Returns false when there is no journal to finish and true once its steps are done. Raises
// kLocked while the writer is alive and kCorruptData when the journal cannot be decoded.
bool FinishInterruptedReplace(const std::string& dbPath) {
  const std::string dir = DirPart(dbPath);
  std::string journalPath = SwapJournalPath(dbPath);
  if (!FileExists(journalPath)) {
    // Named by its twin's name?
    const std::string name = FilePart(dbPath);
    // The size of the array counts the terminating zero, so this is 4. A name that is nothing but
    // the prefix is refused below, as no table name would remain.
    const size_t n = sizeof kTwinPrefix - 1;
    if (name.size() <= n || name.compare(0, n, kTwinPrefix) != 0) return false;
    journalPath = SwapJournalPath(dir + name.substr(n));
    if (!FileExists(journalPath)) return false;
  }
  {
    // The writer's shared lock conflicts with an exclusive one, which is how it shows. The block
    // closes the probe before Carry deletes the journal.
    const File probe(journalPath, File::Mode::ReadOnly);
    if (probe.Conflicts(File::LockKind::Exclusive, kLiveLock, 1))
      RaiseEngine(dbierr::kLocked, "Datei: " + journalPath + "\nDie Tabelle wird gerade von einem anderen Programm ersetzt.");
  }
  const auto j = Decode(ReadWhole(journalPath));
  // The table's path is taken from the journal's name, as `dbPath` may be the twin's. If the
  // journal moves a .DB, its target must be that same table, so one copied or renamed from another
  // table is refused.
  const std::string named = journalPath.substr(0, journalPath.size() - (sizeof kSwapJournalSuffix - 1));
  if (!j || (j->hasDb && named != dir + j->db.to))
    RaiseEngine(dbierr::kCorruptData, "Datei: " + journalPath + " (unlesbar; nichts wurde geändert)");
  CheckNoForeignUse(named);
  Carry(dir, journalPath, *j, true, {});
  return true;
}

}  // namespace kwt
