// Password-protected tables: the cipher and the password checksum against
// the real encrypted tables, reading them only with the right password, and
// writes that keep every file of a protected table encrypted.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_rewrite.h"
#include "tests/engine/table_check.h"
#include "tests/support/protected_tables.h"

namespace kwt::test {
namespace {

constexpr uint32_t kKey123 = 0x0A25E09A;  // the key of the real samples: password "123"

TEST(TableCrypt, PasswordChecksum) {
  struct Case {
    std::string password;
    uint32_t key;
  };
  // "123" is the password of the real encrypted tables (levels 3.5, 4, 5).
  for (const Case& c : std::vector<Case>{{"123", kKey123}, {"", 0}})
    EXPECT_EQ(crypt::PasswordChecksum(c.password), c.key) << c.password;
  // Passwords are case-sensitive; the high half is never 0.
  const std::vector<std::string> others = {"124", "abc", "ABC", "geheim", std::string(300, 'x'), "a"};
  for (const std::string& p : others) {
    EXPECT_NE(crypt::PasswordChecksum(p), kKey123) << p;
    EXPECT_NE(crypt::PasswordChecksum(p) >> 16, 0u) << p;
  }
  EXPECT_NE(crypt::PasswordChecksum("abc"), crypt::PasswordChecksum("ABC"));
}

TEST(TableCrypt, ChunksRoundTripAndScramble) {
  std::mt19937 rng(7);
  const std::vector<crypt::ChunkParams> params = {{0, 0, 0, 0}, {0x9A, 0xE0, 0, 1}, {0x9A, 0xE0, 7, 255}, {1, 2, 3, 4}};
  for (const crypt::ChunkParams& p : params) {
    uint8_t plain[crypt::kChunk], stored[crypt::kChunk], back[crypt::kChunk];
    for (uint8_t& b : plain) b = uint8_t(rng());
    crypt::EncodeChunk(plain, stored, p);
    crypt::DecodeChunk(stored, back, p);
    EXPECT_EQ(std::memcmp(plain, back, sizeof plain), 0);
    EXPECT_NE(std::memcmp(plain, stored, sizeof plain), 0);
    // Another block number (d) or chunk (c) decodes to something else.
    crypt::DecodeChunk(stored, back, {p.a, p.b, p.c, uint8_t(p.d + 1)});
    EXPECT_NE(std::memcmp(plain, back, sizeof plain), 0);
  }
}

std::vector<std::vector<std::string>> AllValues(const fs::path& db) {
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  std::vector<std::vector<std::string>> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < t.FieldCount(); ++i) row.push_back(t.Fields(i).AsString());
    rows.push_back(row);
  }
  t.Close();
  return rows;
}

TEST(EncryptedSamples, ReadWithTheRightPasswordOnly) {
  PasswordScope scope;
  const fs::path root = FixturesRoot();
  // The data blocks decrypted by hand: the first block of each sample is the
  // whole chain, its header counts the header's records.
  for (const char* rel : {"paradoxdriver/encrypt/encrypted.db", "paradoxdriver/encrypt/encrypted35.db",
                          "paradoxdriver/encrypt/encryptedmemo.db"}) {
    SCOPED_TRACE(rel);
    const fs::path db = root / rel;
    EXPECT_EQ(KeyOf(db), kKey123);
    const std::string plain = PlainBytes(db);
    const int hs = Le16(plain, 2), rs = Le16(plain, 0);
    EXPECT_EQ(Le16(plain, size_t(hs)), 0);      // next
    EXPECT_EQ(Le16(plain, size_t(hs) + 2), 0);  // previous
    EXPECT_EQ(int16_t(Le16(plain, size_t(hs) + 4)), int16_t((int(Le32(plain, 6)) - 1) * rs));

    // Without a password, and with a wrong one, the table stays shut, also
    // for its definitions alone.
    for (const char* given : {"", "321", "1234"}) {
      AddPassword(given);
      EXPECT_EQ(CodeOf([&] { Table t(db.string(), OpenMode::SharedReadOnly); }), dbierr::kEncrypted);
      EXPECT_EQ(CodeOf([&] { Table t(db.string(), OpenMode::SharedReadOnly, true); }), dbierr::kEncrypted);
    }
    AddPassword("123");
    EXPECT_EQ(CodeOf([&] { Table t(db.string(), OpenMode::SharedReadOnly, true); }), -1);
    RemoveAllPasswords();
  }

  AddPassword("123");
  EXPECT_EQ(AllValues(root / "paradoxdriver/encrypt/encrypted.db"),
            (std::vector<std::vector<std::string>>{{"1", "Value 1"}, {"2", "Value 2"}, {"3", "Value 3"}, {"4", "Last one"}}));
  EXPECT_EQ(AllValues(root / "paradoxdriver/encrypt/encrypted35.db"),
            (std::vector<std::vector<std::string>>{{"1", "Test 1"}, {"2", "Test2"}}));
  // The memos lie in the encrypted .MB (the first one is longer than its
  // leader); both are texts of the format notes by Randy Beck.
  const auto memo = AllValues(root / "paradoxdriver/encrypt/encryptedmemo.db");
  ASSERT_EQ(memo.size(), 2u);
  EXPECT_EQ(memo[0][0].rfind(" The PARADOX File Structure", 0), 0u) << memo[0][0].substr(0, 60);
  EXPECT_NE(memo[0][0].find("Randy Beck"), std::string::npos);
  EXPECT_GT(memo[0][0].size(), 1000u);
  EXPECT_EQ(memo[1][0].rfind("(This is stale", 0), 0u) << memo[1][0].substr(0, 60);
}

TEST(EncryptedSamples, BlobFileHeaderDecrypts) {
  const fs::path mb = FixturesRoot() / "paradoxdriver/encrypt/encryptedmemo.mb";
  const std::string plain = PlainBytes(mb);
  EXPECT_EQ(uint8_t(plain[0]), mb::kTypeHeader);
  EXPECT_EQ(Le16(plain, 1), 1);  // one unit
  // The same file opened with the key, and without: only the key reads it.
  EXPECT_NO_THROW(BlobFile(mb.string(), false, kKey123));
  EXPECT_EQ(CodeOf([&] { BlobFile f(mb.string(), false); }), dbierr::kCorruptBlob);
}

// A keyed table with a memo and a secondary index, protected by "geheim".
const char* const kPassword = "geheim";
const char* const kMarker = "KLARTEXT-";

fs::path MakeProtected(const fs::path& dir, int records) {
  const fs::path db = dir / "KUNDEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 30}, {"Notiz", ftMemo, 10}}, 1);
  ProtectTable(db, kPassword);
  AddPassword(kPassword);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (int i = 1; i <= records; ++i) {
    t.Append();
    t.FieldByName("Nr").SetAsInteger(i);
    t.FieldByName("Name").SetAsString(kMarker + std::to_string(i));
    // Short memos go to sub-allocated blocks, every tenth to a block of its own.
    t.FieldByName("Notiz").SetAsString(std::string(i % 10 ? 40 : 3000, 'm') + kMarker);
    t.Post();
  }
  t.Close();
  return db;
}

// No file of the folder holds the marker text in the clear.
void ExpectNoPlainText(const fs::path& dir) {
  for (const auto& [name, bytes] : FilesIn(dir)) EXPECT_EQ(bytes.find(kMarker), std::string::npos) << name;
}

// Every file of the table's family carries `key`, and reads with it.
void ExpectProtectedFamily(const fs::path& db, uint32_t key) {
  const TableFamily fam = FindFamily(db.string());
  EXPECT_EQ(KeyOf(db), key);
  if (!fam.px.empty()) {
    EXPECT_EQ(KeyOf(fam.px), key) << fam.px;
  }
  for (const std::string& x : fam.secondary) {
    EXPECT_EQ(KeyOf(x), key) << x;
  }
  if (!fam.mb.empty()) {
    EXPECT_EQ(uint8_t(PlainBytes(fam.mb)[0]), mb::kTypeHeader);
  }
}

std::vector<std::string> Names(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back(kMarker + std::to_string(i));
  return v;
}

TEST(ProtectedTables, WritesStayEncryptedAndReadBack) {
  PasswordScope scope;
  TempDir dir;
  const fs::path db = MakeProtected(dir.path(), 300);
  ExpectNoPlainText(dir.path());
  ExpectProtectedFamily(db, crypt::PasswordChecksum(kPassword));
  // Decrypted by hand, the file is a sound chain of the 300 records.
  const std::string plain = PlainBytes(db);
  EXPECT_NE(plain.find(std::string(kMarker) + "300"), std::string::npos);
  EXPECT_EQ(Le32(plain, 6), 300u);

  EXPECT_EQ(Column(db, "Name"), Names(1, 300));
  const std::vector<std::string> notes = Column(db, "Notiz");
  EXPECT_EQ(notes[9], std::string(3000, 'm') + kMarker);
  EXPECT_EQ(notes[10], std::string(40, 'm') + kMarker);

  // Deleting and changing records (free list, block moves) keeps it so.
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    t.First();
    for (int i = 0; i < 100; ++i) t.Delete();
    t.Last();
    t.Edit();
    t.FieldByName("Name").SetAsString(std::string(kMarker) + "neu");
    t.Post();
    t.Close();
  }
  ExpectNoPlainText(dir.path());
  std::vector<std::string> expected = Names(101, 299);
  expected.push_back(std::string(kMarker) + "neu");
  EXPECT_EQ(Column(db, "Name"), expected);
  EXPECT_EQ(Column(db, "Notiz")[99], std::string(3000, 'm') + kMarker);  // record 200

  // Without the password the table stays shut and unchanged.
  const auto before = FilesIn(dir.path());
  RemoveAllPasswords();
  EXPECT_EQ(CodeOf([&] { Column(db, "Name"); }), dbierr::kEncrypted);
  EXPECT_EQ(CodeOf([&] { Table t(db.string(), OpenMode::Exclusive); }), dbierr::kEncrypted);
  EXPECT_EQ(FilesIn(dir.path()), before);
}

TEST(ProtectedTables, RewritesKeepTheProtection) {
  PasswordScope scope;
  TempDir dir;
  const fs::path db = MakeProtected(dir.path(), 250);
  const uint32_t key = crypt::PasswordChecksum(kPassword);
  // Holes for the pack to close.
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    t.First();
    for (int i = 0; i < 50; ++i) {
      t.Delete();
      t.Next();
    }
    t.Close();
  }
  const std::vector<std::string> names = Column(db, "Name");
  const std::vector<std::string> notes = Column(db, "Notiz");
  ASSERT_EQ(names.size(), 200u);

  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"pack", [&] { PackTableFile(db.string(), {}); }},
      {"regeneration", [&] { EXPECT_EQ(RegenerateIndexesOf(db), 0); }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step();
    ExpectNoPlainText(dir.path());
    ExpectProtectedFamily(db, key);
    EXPECT_EQ(Column(db, "Name"), names);
    EXPECT_EQ(Column(db, "Notiz"), notes);
  }
  // The pack left full blocks: 200 records of 54 bytes, 37 to a 2 KiB block.
  EXPECT_EQ(Le16(PlainBytes(db), 0x0C), (200 + 36) / 37);

  // Emptying keeps the key; records added afterwards are encrypted too.
  {
    TTable t;
    t.SetTableName(db.string());
    t.EmptyTable();
    t.Open();
    t.Append();
    t.FieldByName("Nr").SetAsInteger(1);
    t.FieldByName("Name").SetAsString(std::string(kMarker) + "x");
    t.FieldByName("Notiz").SetAsString(std::string(3000, 'q') + kMarker);
    t.Post();
    t.Close();
  }
  ExpectNoPlainText(dir.path());
  ExpectProtectedFamily(db, key);
  EXPECT_EQ(Column(db, "Notiz"), std::vector<std::string>{std::string(3000, 'q') + kMarker});
}

TEST(ProtectedTables, NewTableWithAKeyIsProtectedThroughout) {
  PasswordScope scope;
  TempDir dir;
  const uint32_t key = crypt::PasswordChecksum("neu");
  for (int level : {3, 4, 7}) {
    SCOPED_TRACE(level);
    const fs::path db = dir / ("L" + std::to_string(level) + ".DB");
    NewTable nt;
    nt.fields = {{"Nr", PxType::Long}, {"Text", PxType::Memo, 10}};
    nt.keyFields = 1;
    nt.level = level;
    nt.passwordKey = key;
    CreateTableFiles(db.string(), nt);
    ExpectProtectedFamily(db, key);
    EXPECT_EQ(CodeOf([&] { Table t(db.string(), OpenMode::Shared); }), dbierr::kEncrypted);
    AddPassword("neu");
    Table t(db.string(), OpenMode::Shared);
    EXPECT_EQ(t.EncryptionKey(), key);
    t.Close();
    RemoveAllPasswords();
  }
}

TEST(Passwords, HandlerIsAskedUntilRightOrCancelled) {
  PasswordScope scope;
  const fs::path db = FixturesRoot() / "paradoxdriver/encrypt/encrypted.db";
  struct Case {
    std::vector<std::string> answers;  // "" = cancel
    int expectedCode;                  // -1: opened
    int asked;
  };
  const std::vector<Case> cases = {
      {{"123"}, -1, 1},
      {{"falsch", "auch falsch", "123"}, -1, 3},
      {{""}, dbierr::kEncrypted, 1},
      {{"falsch", ""}, dbierr::kEncrypted, 2},
  };
  for (const Case& c : cases) {
    RemoveAllPasswords();
    std::vector<int> attempts;
    SetPasswordHandler([&](const std::string& path, int attempt, std::string& pw) {
      EXPECT_EQ(path, db.string());
      attempts.push_back(attempt);
      pw = c.answers.at(attempts.size() - 1);
      return !pw.empty();
    });
    EXPECT_EQ(CodeOf([&] { AllValues(db); }), c.expectedCode);
    EXPECT_EQ(int(attempts.size()), c.asked);
    for (size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i], int(i));
  }
  // Wrong passwords are not kept: a table that "falsch" protects stays shut.
  TempDir dir;
  const fs::path other = dir / "ANDERE.DB";
  MakeTable(other, {{"Nr", ftInteger}});
  ProtectTable(other, "falsch");
  SetPasswordHandler({});
  EXPECT_EQ(CodeOf([&] { AllValues(other); }), dbierr::kEncrypted);
  // Once given, the password is not asked for again.
  RemoveAllPasswords();
  int asked = 0;
  SetPasswordHandler([&](const std::string&, int, std::string& pw) {
    ++asked;
    pw = "123";
    return true;
  });
  AllValues(db);
  AllValues(db);
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace kwt::test
