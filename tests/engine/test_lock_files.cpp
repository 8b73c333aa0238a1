// Lock files of Paradox programs: their text, who holds them, and the check
// that keeps every writing command away from a table that such a program
// uses (a second process holds the lock, as a file server does for a
// Windows client).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/locks_cli.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/lock_files.h"
#include "engine/paradox/table.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/foreign_lock.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using test::ForeignLock;
using test::Make;
using test::ReadFile;
using test::Changed;
using test::Snapshot;
using test::TempDir;
using test::WriteFile;

// Checks the handling of Paradox lock files from the bytes up: first the decoding of a file's
// content into net file paths and names, then the question of which process holds a lock on it,
// then the check that turns a held lock or a read-only marker into an engine error. The last test
// drives that check through an open TTable. Locks are taken by a second process through
// ForeignLock, since a process never conflicts with its own classic record locks. Each case works
// in a fresh TempDir, so no lock or leftover file reaches the next.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace. That is why the unnamed namespace is closed before it and opened again after it;
// moved inside, failures would print without it.
void PrintTo(const LockFileContent& c, std::ostream* out) {
  *out << "net files:";
  for (const std::string& n : c.netFiles) *out << " [" << n << "]";
  *out << " names:";
  for (const std::string& n : c.names) *out << " [" << n << "]";
}

namespace {


// ---------------------------------------------------------------- text

TEST(LockFileContent, DecodesTheNetFileAndNamesOutOfBinaryRecords) {
  // A zero byte as a string of its own: a plain literal converted to std::string would end at its
  // first zero. The literals with zeros inside pass their length for the same reason.
  const std::string z(1, '\0');
  const struct {
    const char* name;
    std::string bytes;
    // Net files come first, then names; {} expects both lists to be empty.
    LockFileContent expected;
  } cases[] = {
      {"empty", "", {}},
      // Records of a session: binary counters around the path of the
      // network control file and a user name.
      {"net file and user",
       std::string("\x01\x00\x07\x00", 4) + "\\\\SERVER\\DATEN\\PDOXUSRS.NET" + z + z + "\xff\xfe" + "MEIER" + z + "\x05",
       {{"\\\\SERVER\\DATEN\\PDOXUSRS.NET"}, {"MEIER"}}},
      {"drive path of the old net file", "F:\\NETZ\\PARADOX.NET" + z, {{"F:\\NETZ\\PARADOX.NET"}, {}}},
      // Nothing but numbers (lock records without names) tells nothing.
      {"binary only", std::string("\x02\x00\x10\x27\x00\x00\x12\x34\x56\x78", 10), {}},
      {"digits, punctuation and short runs are no names", "12345" + z + "AB" + z + "-.:;" + z, {}},
      // Text without its terminating zero is the end of the file or a number.
      {"unterminated", "KASSE" + z + "MEIER", {{}, {"KASSE"}}},
      // Windows-1252 letters come out as UTF-8.
      {"umlaut", "M\xfcller" + z, {{}, {"Müller"}}},
      {"same name twice", "KASSE" + z + "KASSE" + z + "  KASSE  " + z, {{}, {"KASSE"}}},
      // A text that merely ends in .NET is no path.
      {"word ending in .NET", "ASP.NET" + z, {{}, {"ASP.NET"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeLockFileContent(Bytes(c.bytes)), c.expected);
  }
}

// Three limits are tested: the number of names, the length of one name and the bytes read. In the
// last input the zero after EARLY is byte 65535, the final one of the 64 KiB, so LATE begins just
// outside.
TEST(LockFileContent, KeepsItsOutputSmallWhateverTheInput) {
  std::string many;
  // The two letters make 100 different names (0 gives NAMEAA, 27 gives NAMEBB), so dropping
  // duplicates cannot be what brings the list down to 8.
  for (int i = 0; i < 100; ++i) many += "NAME" + std::string(1, char('A' + i % 26)) + std::string(1, char('A' + i / 26)) + '\0';
  const LockFileContent c = DecodeLockFileContent(Bytes(many));
  EXPECT_EQ(c.names.size(), 8u);
  const LockFileContent longRun = DecodeLockFileContent(Bytes(std::string(1000, 'Q') + '\0'));
  ASSERT_EQ(longRun.names.size(), 1u);
  // An overlong run is cut to 260 bytes, not dropped.
  EXPECT_EQ(longRun.names[0].size(), 260u);
  // Only the first 64 KiB are read.
  EXPECT_EQ(DecodeLockFileContent(Bytes(std::string(0x10000 - 6, '\0') + "EARLY" + '\0' + "LATE" + '\0')),
            (LockFileContent{{}, {"EARLY"}}));
}

// ------------------------------------------------------------ holders

TEST(LockFiles, AnyLockOfAnotherProcessIsSeenWithItsHolder) {
  const struct {
    const char* name;
    ForeignLock::Kind kind;
    // Offset of the locked range. The file is one byte long, so the larger offsets lie past its
    // end, where locks are allowed; a query limited to the file's size would miss them.
    off_t start;
    // A lock of an open file description belongs to no process, so the system cannot name one; the
    // holder then counts as held with pid 0.
    bool pidKnown;
  } cases[] = {
      {"write lock", ForeignLock::Kind::ClassicWrite, 0, true},
      {"read lock", ForeignLock::Kind::ClassicRead, 0, true},
      {"far beyond the end", ForeignLock::Kind::ClassicWrite, off_t(1) << 40, true},
      {"lock of an open file description", ForeignLock::Kind::OpenFileDescription, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir / "PDOXUSRS.LCK").string();
    WriteFile(path, "x");
    EXPECT_FALSE(LockHolderOf(path).held);
    {
      // The lock lives as long as this block, so the query after it must find the same file free
      // again.
      ForeignLock other(path, c.kind, "", c.start);
      const LockHolder h = LockHolderOf(path);
      EXPECT_TRUE(h.held);
      if (c.pidKnown) {
        EXPECT_EQ(h.pid, other.Pid());
        EXPECT_FALSE(h.program.empty());
      } else {
        EXPECT_EQ(h.pid, 0);
      }
    }
    EXPECT_FALSE(LockHolderOf(path).held);
  }
}

// ------------------------------------------------------- the check

TEST(LockFiles, CheckRefusesOnlyWhatAParadoxProgramUses) {
  // The path needs a zero behind it, because the decoder ignores text that is not terminated.
  const std::string netRecord = std::string("\x01\x00", 2) + "\\\\SRV\\DATEN\\PDOXUSRS.NET" + std::string(3, '\0');
  const struct {
    const char* name;
    // Sets up the folder and hands back the lock, or null where the case needs none. The caller
    // must keep the result, as destroying it gives the lock up.
    std::function<std::unique_ptr<ForeignLock>(const fs::path&)> prepare;
    uint16_t code;  // 0: allowed
    // Parts that the error message must contain.
    std::vector<std::string> says;
  } cases[] = {
      {"no lock files", [](const fs::path&) { return nullptr; }, 0, {}},
      {"leftover lock files nobody holds",
       [](const fs::path& d) {
         // The files exist but carry no lock: presence alone must not refuse anything.
         WriteFile(d / "PDOXUSRS.LCK", "x");
         WriteFile(d / "PARADOX.LCK", "x");
         WriteFile(d / "KUNDEN.LCK", "x");
         return nullptr;
       },
       0,
       {}},
      {"PDOXUSRS.LCK held",
       [&](const fs::path& d) {
         return std::make_unique<ForeignLock>((d / "PDOXUSRS.LCK").string(), ForeignLock::Kind::ClassicWrite, netRecord);
       },
       dbierr::kLocked,
       {"gesperrt", "PDOXUSRS.LCK", "Prozess ", "Netzdatei \\\\SRV\\DATEN\\PDOXUSRS.NET"}},
      {"PARADOX.LCK held for reading, in lower case",
       [](const fs::path& d) {
         return std::make_unique<ForeignLock>((d / "paradox.lck").string(), ForeignLock::Kind::ClassicRead);
       },
       dbierr::kLocked,
       {"paradox.lck"}},
      {"the table's own lock file held",
       [](const fs::path& d) { return std::make_unique<ForeignLock>((d / "kunden.LCK").string()); },
       dbierr::kLocked,
       {"kunden.LCK"}},
      {"another table's lock file held",
       [](const fs::path& d) { return std::make_unique<ForeignLock>((d / "LIEFER.LCK").string()); }, 0, {}},
      {"held through an open file description",
       [](const fs::path& d) {
         return std::make_unique<ForeignLock>((d / "PDOXUSRS.LCK").string(), ForeignLock::Kind::OpenFileDescription);
       },
       dbierr::kLocked,
       {"PDOXUSRS.LCK"}},
      {"read-only marker",
       [](const fs::path& d) {
         // The marker works by its presence, without any lock, and has an error code of its own.
         WriteFile(d / "Paradox.dro", "");
         return nullptr;
       },
       dbierr::kTableReadOnly,
       {"Paradox.dro", "schreibgeschützt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The table itself is never created; the check gets by with the path.
    const std::string table = (dir / "Kunden.DB").string();
    // Declared after dir, so the lock is released before the folder is deleted.
    const auto held = c.prepare(dir.path());
    for (const std::string& target : {table, (dir / "Neu.DB").string()}) {
      // The table's own lock file concerns the table only.
      const bool ownLock = std::string(c.name) == "the table's own lock file held";
      // Kunden.DB is refused because of kunden.LCK, while Neu.DB in the same folder stays allowed.
      // The case is recognised by its exact name, so both texts must change together.
      const uint16_t expected = ownLock && target != table ? 0 : c.code;
      try {
        CheckNoForeignUse(target);
        RecheckNoForeignUse(target);
        // Reached only if neither call threw, so a case that should be refused fails here with its
        // nonzero code.
        EXPECT_EQ(expected, 0) << target;
      } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.Code(), expected) << e.what();
        for (const std::string& s : c.says) EXPECT_NE(std::string(e.what()).find(s), std::string::npos) << e.what();
      }
    }
  }
}

// A program that starts using the folder while a table is open for writing
// stops the next batch of changes, before anything of it is written.
TEST(LockFiles, WritingStopsWhenAParadoxProgramArrives) {
  for (const bool exclusive : {false, true}) {
    for (const bool leftoverBefore : {false, true}) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + (leftoverBefore ? ", leftover lock file" : ""));
      TempDir dir;
      const fs::path path = dir / "K.DB";
      Make(path, "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n");
      // With the file already there, the arrival shows only in the lock, not in a new file name.
      if (leftoverBefore) WriteFile(dir / "PDOXUSRS.LCK", "");
      TTable t("T");
      t.SetTableName(path.string());
      t.SetExclusive(exclusive);
      t.Open();
      // The first posting is written at once.
      t.Append();
      t.FieldByName("Nr").SetAsInteger(2);
      t.Post();
      ForeignLock paradox((dir / "PDOXUSRS.LCK").string());
      // Taken once the lock file exists and record 2 is posted, so any difference found later
      // comes from the refused posting or the closing.
      const auto before = Snapshot(dir.path());
      t.Append();
      t.FieldByName("Nr").SetAsInteger(3);
      try {
        t.Post();
        ADD_FAILURE() << "written while another program holds the folder";
      } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.Code(), dbierr::kLocked) << e.what();
        EXPECT_NE(std::string(e.what()).find("PDOXUSRS.LCK"), std::string::npos) << e.what();
      }
      // Giving up the record and closing may fail too while the lock is held. Either outcome is
      // accepted; the comparison below decides whether something was written.
      try {
        t.Cancel();
        t.Close();
      } catch (const std::exception&) {
      }
      EXPECT_EQ(Changed(before, Snapshot(dir.path())), std::vector<std::string>{});
      paradox.Release();
      // Record 2 was posted before the lock and stays, with its Name empty; record 3 left no
      // trace.
      EXPECT_EQ(test::DumpOf(path), "Nr,Name\r\n1,a\r\n2,\r\n");
    }
  }
}

}  // namespace
}  // namespace kwt
