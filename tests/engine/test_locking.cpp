// Access between components and processes: exclusive against shared opens,
// tables held by another process, and writers that take turns.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/table.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

fs::path Numbers(const TempDir& dir, int keys = 1) {
  const fs::path db = dir / "ZAHLEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 20}}, keys);
  return db;
}

void ExpectLocked(TTable& t) {
  const std::string msg = MessageOf([&] { t.Open(); });
  EXPECT_EQ(msg.rfind(EngineMessage(dbierr::kLocked), 0), 0u) << msg;
  EXPECT_NE(msg.find("gesperrt"), std::string::npos) << msg;
  EXPECT_FALSE(t.Active());
}

TEST(Locking, ExclusiveAndSharedComponentsInOneProcess) {
  TempDir dir;
  const fs::path db = Numbers(dir);
  TTable a("A"), b("B"), c("C");
  for (TTable* t : {&a, &b, &c}) t->SetTableName(db.string());
  a.SetExclusive(true);
  a.Open();
  ExpectLocked(b);
  b.SetExclusive(true);
  ExpectLocked(b);
  a.Close();
  // Shared opens live side by side; an exclusive one is refused while they are open.
  b.SetExclusive(false);
  b.Open();
  c.Open();
  a.SetExclusive(true);
  ExpectLocked(a);
  b.Close();
  ExpectLocked(a);
  c.Close();
  a.Open();
  EXPECT_TRUE(a.Active());
}

// Runs `body` in a child process that holds the table open until told to
// end; `parent` runs meanwhile.
void WithChildHolding(const fs::path& db, bool exclusive, const std::function<void()>& parent) {
  int up[2], down[2];
  ASSERT_EQ(::pipe(up), 0);
  ASSERT_EQ(::pipe(down), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c = 'f';
    try {
      Table t(db.string(), exclusive ? OpenMode::Exclusive : OpenMode::Shared);
      c = 'o';
      (void)!::write(up[1], &c, 1);
      (void)!::read(down[0], &c, 1);
    } catch (...) {
      (void)!::write(up[1], &c, 1);
    }
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(up[0], &c, 1), 1);
  ASSERT_EQ(c, 'o') << "das Kind konnte die Tabelle nicht öffnen";
  parent();
  (void)!::write(down[1], &c, 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
}

TEST(Locking, ATableHeldExclusivelyByAnotherProcess) {
  TempDir dir;
  const fs::path db = Numbers(dir);
  const std::string before = ReadFile(db);
  WithChildHolding(db, true, [&] {
    TTable t;
    t.SetTableName(db.string());
    ExpectLocked(t);
    t.SetExclusive(true);
    ExpectLocked(t);
    EXPECT_EQ(CodeOf([&] { Table raw(db.string(), OpenMode::Shared); }), dbierr::kLocked);
    // Nor may it be replaced, renamed or deleted meanwhile.
    TTable c;
    c.SetTableName(db.string());
    c.FieldDefs().Add("X", ftString, 5);
    EXPECT_EQ(CodeOf([&] { c.CreateTable(); }), dbierr::kLocked);
    EXPECT_EQ(CodeOf([&] { c.DeleteTable(); }), dbierr::kLocked);
    EXPECT_EQ(CodeOf([&] { c.RenameTable((dir / "ANDERS.DB").string()); }), dbierr::kLocked);
    EXPECT_EQ(ReadFile(db), before);
  });
  TTable t;
  t.SetTableName(db.string());
  t.SetExclusive(true);
  t.Open();
  EXPECT_TRUE(t.Active());
}

TEST(Locking, AnotherProcessReadingBlocksOnlyExclusiveAccess) {
  TempDir dir;
  const fs::path db = Numbers(dir);
  WithChildHolding(db, false, [&] {
    TTable t;
    t.SetTableName(db.string());
    t.SetExclusive(true);
    ExpectLocked(t);
    t.SetExclusive(false);
    t.Open();
    t.Append();
    t.FieldByName("Nr").SetAsInteger(1);
    t.Post();
    t.Close();
  });
  EXPECT_EQ(Column(db, "Nr"), std::vector<std::string>{"1"});
}

TEST(Locking, TwoWritersTakeTurns) {
  // Two components on one table write alternately; each sees the other's
  // records and neither waits for a lock the other forgot to give back.
  TempDir dir;
  const fs::path db = Numbers(dir);
  TTable a("A"), b("B");
  a.SetTableName(db.string());
  b.SetTableName(db.string());
  a.Open();
  b.Open();
  for (int i = 1; i <= 20; ++i) {
    TTable& t = i % 2 ? a : b;
    t.Append();
    t.FieldByName("Nr").SetAsInteger(i);
    t.Post();
  }
  // A failed write gives the lock back too.
  a.Append();
  a.FieldByName("Nr").SetAsInteger(3);
  EXPECT_EQ(CodeOf([&] { a.Post(); }), dbierr::kKeyViol);
  a.Cancel();
  {
    Table& raw = *a.Handle();
    Bytes dup(raw.Header().recordSize, 0);
    EncodeField(raw.Fields()[0], Value::Int(5), dup.data());
    EXPECT_EQ(CodeOf([&] { raw.Insert(dup.data()); }), dbierr::kKeyViol);
  }
  b.Append();
  b.FieldByName("Nr").SetAsInteger(21);
  b.Post();
  a.Close();
  b.Close();
  std::vector<std::string> want;
  for (int i = 1; i <= 21; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(Column(db, "Nr"), want);
  ExpectConsistent(db);
  ExpectKeyedValid(db);
}

TEST(Locking, UnwrittenChangesAlwaysHoldTheWriteLock) {
  // Removing in one block and adding in another makes the engine write out
  // the first change in the middle of the second operation; the lock must
  // survive that, or another writer could slip in before the rest is written.
  TempDir dir;
  const fs::path db = dir / "ZAHLEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 200}}, 1);
  Table t(db.string(), OpenMode::Shared);
  Bytes rec(t.Header().recordSize, 0);
  auto insert = [&](int nr) {
    EncodeField(t.Fields()[0], Value::Int(nr), rec.data());
    t.Insert(rec.data());
  };
  for (int nr = 0; nr < 100; ++nr) insert(nr * 10);
  t.Flush();
  File probe(db.string(), File::Mode::ReadOnly);
  for (int i = 0; i < 200; ++i) {
    if (i % 2)
      insert(1000 + i);  // behind the last record
    else
      t.Remove(t.Locate(uint32_t(i % 7)));  // near the front
    const uint32_t onDisk = Le32(ReadFile(db), 0x06);
    if (onDisk != t.RecordCount()) {
      ASSERT_TRUE(probe.Conflicts(File::LockKind::Exclusive, lockrange::kWrite, lockrange::kLen))
          << "ungeschriebene Änderungen ohne Schreibsperre nach Schritt " << i;
    }
  }
  t.Close();
  EXPECT_FALSE(probe.Conflicts(File::LockKind::Exclusive, lockrange::kWrite, lockrange::kLen));
  ExpectConsistent(db);
  ExpectKeyedValid(db);
}

}  // namespace
}  // namespace kwt::test
