// pxlib and protected tables: it decrypts the real encrypted tables the way
// our engine does, and reads the tables that our engine encrypts. (pxlib
// needs no password to read: the key is in the header; its "password"
// parameter only serves the creation of a table.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_crypt.h"
#include "tests/interop/pxlib_peer.h"
#include "tests/support/fixtures.h"
#include "tests/support/protected_tables.h"

namespace kwt::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(CryptInterop, PxlibReadsTheRealEncryptedTablesAsWeDo) {
  const struct {
    const char* rel;
    Rows rows;
  } cases[] = {
      {"paradoxdriver/encrypt/encrypted.db", {{"1", "Value 1"}, {"2", "Value 2"}, {"3", "Value 3"}, {"4", "Last one"}}},
      {"paradoxdriver/encrypt/encrypted35.db", {{"1", "Test 1"}, {"2", "Test2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const PeerTable peer = PxlibRead(FixturesRoot() / c.rel);
    EXPECT_EQ(peer.records, c.rows);
  }
}

TEST(CryptInterop, PxlibReadsTablesWeEncrypt) {
  PasswordScope scope;
  TempDir dir;
  for (int level : {3, 4, 5, 7}) {
    SCOPED_TRACE(level);
    const fs::path db = dir / ("GEHEIM" + std::to_string(level) + ".DB");
    NewTable nt;
    nt.fields = {{"Nr", PxType::Long}, {"Name", PxType::Alpha, 24}, {"Betrag", PxType::Number}};
    nt.level = level;
    nt.passwordKey = crypt::PasswordChecksum("Kennwort");
    CreateTableFiles(db.string(), nt);
    AddPassword("Kennwort");
    Rows expected;
    {
      TTable t;
      t.SetTableName(db.string());
      t.Open();
      // Enough records for several blocks, some of them freed again.
      for (int i = 1; i <= 400; ++i) {
        t.Append();
        t.FieldByName("Nr").SetAsInteger(i);
        t.FieldByName("Name").SetAsString("Satz " + std::to_string(i));
        t.FieldByName("Betrag").SetAsFloat(i * 0.5);
        t.Post();
      }
      t.First();
      for (int i = 0; i < 50; ++i) t.Delete();
      t.Close();
    }
    for (int i = 51; i <= 400; ++i) {
      char num[32];
      std::snprintf(num, sizeof num, "%.17g", i * 0.5);
      expected.push_back({std::to_string(i), "Satz " + std::to_string(i), num});
    }
    EXPECT_EQ(ReadFile(db).find("Satz 2"), std::string::npos);
    const PeerTable peer = PxlibRead(db);
    EXPECT_EQ(peer.records, expected);
  }
}

}  // namespace
}  // namespace kwt::test
