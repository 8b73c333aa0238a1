// Every command on a password-protected table leaves it protected with the
// same password, and so is every table a command makes from it (the
// reorganisation's twin, a structure copy, the repair's backup, key-violation
// and problem tables). The utility library reads protected tables only with
// the password given to the engine, and kwt-cli takes a password only from
// KWT_PASSWORD or its terminal.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/password_prompt.h"
#include "commands/merge.h"
#include "commands/progress.h"
#include "commands/reorg.h"
#include "commands/structure_copy.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/table_crypt.h"
#include "tests/engine/table_check.h"
#include "tests/support/protected_tables.h"
#include "tests/support/repair_run.h"
#include "tutil/tutil32.h"

namespace kwt::test {
namespace {

const char* const kPassword = "Sesam";
const char* const kMarker = "GEHEIMNIS-";

// A keyed table with a memo and a secondary index, protected by kPassword,
// with `n` records whose texts carry kMarker.
fs::path Protected(const fs::path& dir, const std::string& name, int n) {
  const fs::path db = dir / name;
  {
    TTable t;
    t.SetTableName(db.string());
    t.FieldDefs().Add("Nr", ftInteger);
    t.FieldDefs().Add("Name", ftString, 20);
    t.FieldDefs().Add("Notiz", ftMemo, 5);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.IndexDefs().Add("Name", "Name", 0);
    t.CreateTable();
  }
  ProtectTable(db, kPassword);
  AddPassword(kPassword);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (int i = 1; i <= n; ++i) {
    t.Append();
    t.FieldByName("Nr").SetAsInteger(i);
    t.FieldByName("Name").SetAsString(kMarker + std::to_string(i));
    t.FieldByName("Notiz").SetAsString(std::string(size_t(30 + 40 * (i % 5)), 'n') + kMarker);
    t.Post();
  }
  t.Close();
  return db;
}

void ExpectNoPlainText(const fs::path& dir) {
  for (const auto& [name, bytes] : FilesIn(dir))
    if (fs::is_regular_file(dir / name)) {
      EXPECT_EQ(bytes.find(kMarker), std::string::npos) << name;
    }
}

// The table at `db` carries the key of kPassword in every index file, and
// without the password it stays shut.
void ExpectProtected(const fs::path& db) {
  const uint32_t key = crypt::PasswordChecksum(kPassword);
  EXPECT_EQ(KeyOf(db), key) << db;
  const TableFamily fam = FindFamily(db.string());
  if (!fam.px.empty()) {
    EXPECT_EQ(KeyOf(fam.px), key) << fam.px;
  }
  for (const std::string& x : fam.secondary) {
    EXPECT_EQ(KeyOf(x), key) << x;
  }
  RemoveAllPasswords();
  EXPECT_EQ(CodeOf([&] { Column(db, "Nr"); }), dbierr::kEncrypted) << db;
  AddPassword(kPassword);
}

TEST(ProtectedCommands, ReorganisationAndStructureCopyKeepTheProtection) {
  PasswordScope scope;
  TempDir dir;
  const fs::path db = Protected(dir.path(), "KUNDEN.DB", 120);
  const std::vector<std::string> names = Column(db, "Name"), notes = Column(db, "Notiz");
  NullProgress progress;
  {
    TTable t1("Table1"), t2("Table2");
    FullReorg(t1, t2, db.string(), progress);
  }
  ExpectNoPlainText(dir.path());
  ExpectProtected(db);
  EXPECT_EQ(Column(db, "Name"), names);
  EXPECT_EQ(Column(db, "Notiz"), notes);
  EXPECT_FALSE(fs::exists(dir / "New_KUNDEN.DB"));

  const fs::path copy = dir / "LEER.DB";
  {
    TTable t1("Table1"), t2("Table2");
    CopyStructure(t1, t2, db.string(), copy.string(), progress);
  }
  ExpectProtected(copy);
  EXPECT_TRUE(Column(copy, "Nr").empty());
}

TEST(ProtectedCommands, MergeIntoAProtectedMainTableStaysEncrypted) {
  PasswordScope scope;
  TempDir dir;
  const fs::path main = Protected(dir.path(), "HAUPT.DB", 10);
  const fs::path second = dir / "ZWEITE.DB";
  MakeTable(second, {{"Nr", ftInteger}, {"Name", ftString, 20}});
  {
    TTable t;
    t.SetTableName(second.string());
    t.Open();
    for (int i = 11; i <= 15; ++i) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i);
      t.FieldByName("Name").SetAsString("zweite " + std::to_string(i));
      t.Post();
    }
    t.Close();
  }
  NullProgress progress;
  {
    TTable t1("Table1"), t2("Table2");
    OpenMainTable(t1, main.string());
    MergeInto(t1, t2, second.string(), progress);
  }
  ExpectProtected(main);
  EXPECT_EQ(ReadFile(main).find("zweite"), std::string::npos);
  const std::vector<std::string> names = Column(main, "Name");
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(names.back(), "zweite 15");
}

TEST(ProtectedCommands, RepairNeedsThePasswordAndProtectsAllItWrites) {
  PasswordScope scope;
  TempDir dir;
  const fs::path db = Protected(dir.path(), "T.DB", 6);
  // Damage, in the decrypted bytes: record 3 takes record 2's key.
  std::string plain = PlainBytes(db);
  const int hs = Le16(plain, 2), rs = Le16(plain, 0), first = Le16(plain, 0x0E), bs = uint8_t(plain[5]) * 1024;
  const size_t at = size_t(hs) + size_t(first - 1) * size_t(bs) + 6;
  std::copy_n(plain.begin() + long(at + size_t(rs)), 4, plain.begin() + long(at + 2 * size_t(rs)));
  ProtectImage(plain, crypt::PasswordChecksum(kPassword), db.string());
  WriteFile(db, plain);

  // Without the password the library neither verifies nor repairs, and
  // nothing changes.
  RemoveAllPasswords();
  const auto before = FilesIn(dir.path());
  {
    TUHandle h = 0;
    ASSERT_EQ(TUInit(&h), 0);
    int32_t level = 0;
    EXPECT_EQ(TUVerifyTable(h, db.c_str(), "PARADOX", "VERIFY.DB", nullptr, 0, &level), dbierr::kEncrypted);
    EXPECT_EQ(TUExit(h), 0);
  }
  const RepairRun refused = Repair(db);
  EXPECT_EQ(refused.count ? refused.count : refused.fill ? refused.fill : refused.rebuild, dbierr::kEncrypted);
  EXPECT_EQ(FilesIn(dir.path()).count("T.DB"), 1u);
  EXPECT_EQ(ReadFile(db), before.at("T.DB"));

  AddPassword(kPassword);
  const RepairRun run = Repair(db);
  ASSERT_EQ(run.rebuild, 0) << EngineMessage(run.rebuild);
  ExpectProtected(db);
  EXPECT_EQ(Column(db, "Nr"), (std::vector<std::string>{"1", "2", "4", "5", "6"}));
  const fs::path keyViol = fs::path(run.folder) / "KEYVIOL.DB";
  ExpectProtected(keyViol);
  EXPECT_EQ(Column(keyViol, "Name"), std::vector<std::string>{std::string(kMarker) + "3"});
  ExpectProtected(fs::path(run.folder) / "Backup.Db");
  ExpectNoPlainText(dir.path());
  ExpectNoPlainText(run.folder);
}

// The command line: `info` tells about the protection without asking;
// other commands take KWT_PASSWORD, and without a terminal nothing else.
TEST(ProtectedCli, InfoWithoutPasswordOthersThroughTheEnvironment) {
  TempDir dir;
  const fs::path db = CopyTable("paradoxdriver/encrypt/encrypted.db", dir.path());
  const std::string cli = std::string(KWT_BIN_DIR) + "/kwt-cli";
  const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
  const auto run = [&](const std::string& env, const std::string& args) {
    const std::string cmd = "env -u KWT_PASSWORD " + env + " setsid " + cli + " " + args + " >" + out + " 2>" + err +
                            " </dev/null";
    return std::system(cmd.c_str());
  };
  EXPECT_EQ(run("", "info " + db.string()), 0);
  EXPECT_NE(ReadFile(out).find("Passwortgeschützt: ja"), std::string::npos) << ReadFile(out);

  EXPECT_NE(run("", "dump " + db.string()), 0);
  EXPECT_NE(ReadFile(err).find("passwortgeschützt"), std::string::npos) << ReadFile(err);
  EXPECT_NE(run("KWT_PASSWORD=falsch", "dump " + db.string()), 0);
  EXPECT_EQ(run("KWT_PASSWORD=123", "dump " + db.string()), 0) << ReadFile(err);
  EXPECT_NE(ReadFile(out).find("Last one"), std::string::npos) << ReadFile(out);

  // A pack through the command line keeps the table protected.
  const std::string before = ReadFile(db);
  EXPECT_EQ(run("KWT_PASSWORD=123", "pack " + db.string()), 0) << ReadFile(err);
  EXPECT_EQ(KeyOf(db), crypt::PasswordChecksum("123"));
  EXPECT_EQ(run("KWT_PASSWORD=123", "dump " + db.string()), 0) << ReadFile(err);
  EXPECT_NE(ReadFile(out).find("Last one"), std::string::npos);
}

TEST(ProtectedCli, PromptOnTheTerminal) {
  // A socket pair stands in for the terminal: what the prompt writes comes
  // out at the other end, and the answer goes in there.
  struct Case {
    const char* env;  // KWT_PASSWORD, null when unset
    int attempt;
    const char* typed;  // null: the terminal says nothing
    bool given;
    const char* password;
    const char* said;  // part of what the prompt wrote
  };
  const std::vector<Case> cases = {
      {nullptr, 0, "geheim\n", true, "geheim", "Passwort eingeben für T.DB: "},
      {"aus-env", 0, nullptr, true, "aus-env", ""},
      {"aus-env", 1, "getippt\n", true, "getippt", "Das Passwort aus KWT_PASSWORD ist falsch."},
      {nullptr, 1, "zwei\n", true, "zwei", "Das Passwort ist falsch."},
      {nullptr, 0, "\n", false, "", "Passwort eingeben"},
      {nullptr, 3, nullptr, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed ? c.typed : "-");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    if (c.typed) {
      ASSERT_EQ(::write(fds[1], c.typed, strlen(c.typed)), ssize_t(strlen(c.typed)));
    }
    std::string pw;
    EXPECT_EQ(cli::AskPassword("T.DB", c.attempt, c.env, fds[0], pw), c.given);
    if (c.given) {
      EXPECT_EQ(pw, c.password);
    }
    ::shutdown(fds[0], SHUT_WR);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[1], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // The password itself never appears on the terminal.
    if (c.typed && c.given) {
      EXPECT_EQ(said.find(c.password), std::string::npos) << said;
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Without any terminal nobody is asked.
  std::string pw;
  EXPECT_FALSE(cli::AskPassword("T.DB", 0, nullptr, -1, pw));
}

}  // namespace
}  // namespace kwt::test
