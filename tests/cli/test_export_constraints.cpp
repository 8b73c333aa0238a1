// The export's constraints against the data: a required field that old
// records leave blank, a child value without its master, a master that is
// not exported; and the tables put in an order in which masters come first.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "engine/bytes.h"
#include "engine/paradox/table.h"
#include "engine/paradox/val_file.h"
#include "export/export_set.h"
#include "export/sql_text.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Gives the table at `db` a .VAL that marks the fields of `required` and,
// with `master` set, the referential-integrity rule "fields (1-based) of
// this table -> the key field(s) of master".
void WriteVal(const fs::path& db, const std::vector<bool>& required, const std::string& master = {},
              const std::vector<int>& fields = {}) {
  Table t(db.string(), OpenMode::Shared);
  const TableHeader h = t.Header();
  t.Close();
  const Bytes bytes = BuildRequiredValFile(h, required);
  ValFile v = DecodeValFile(bytes, h.fields, "t.VAL");
  if (!master.empty()) {
    Bytes section(2 + 0x1E0 + 2, 0);
    putLE16(section.data(), 1);
    uint8_t* e = section.data() + 2;
    std::memcpy(e, "ref", 3);
    std::memcpy(e + 0xD4, master.data(), master.size());
    putLE16(e + 0x19E, uint16_t(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
      putLE16(e + 0x1A0 + 2 * i, uint16_t(fields[i]));
      putLE16(e + 0x1C0 + 2 * i, uint16_t(i + 1));
    }
    v.integrity = section;
  }
  const Bytes out = EncodeValFile(v);
  fs::path val = db;
  val.replace_extension(".VAL");
  test::WriteFile(val, std::string(out.begin(), out.end()));
}

const exporting::TableModel* Named(const exporting::ExportSet& set, const std::string& name) {
  for (const auto& m : set.tables)
    if (m.name == name) return &m;
  return nullptr;
}

TEST(ExportConstraints, RequiredFieldsAndForeignKeysThatTheDataKeep) {
  TempDir dir;
  test::Make(dir / "kunde.db", "*Nr:I, Name:A20", "Nr,Name\r\n1,a\r\n2,b\r\n");
  test::Make(dir / "auftrag.db", "*ANr:I, Kunde:I, Text:A10", "ANr,Kunde,Text\r\n10,1,x\r\n11,2,\r\n12,,y\r\n");
  // Text is required but blank in record 11; Kunde refers to kunde (blank is allowed in SQL).
  WriteVal(dir / "auftrag.db", {false, true, true}, "kunde.db", {2});
  std::ostringstream warnings;
  const exporting::ExportSet set = exporting::PrepareExport(dir.path().string(), warnings);
  ASSERT_EQ(set.tables.size(), 2u);
  EXPECT_EQ(set.tables[0].name, "kunde");  // the master first, though "auftrag" sorts before it
  const exporting::TableModel& a = set.tables[1];
  EXPECT_EQ(a.name, "auftrag");
  EXPECT_FALSE(a.columns[2].notNull);  // dropped: a record leaves it blank
  EXPECT_NE(warnings.str().find("Feld Text: Pflichtfeld"), std::string::npos) << warnings.str();
  EXPECT_FALSE(a.columns[1].notNull);  // blank in record 12: dropped too
  ASSERT_EQ(a.foreignKeys.size(), 1u);
  EXPECT_EQ(a.foreignKeys[0].master, 0);
  EXPECT_NE(exporting::CreateTableSql(a, set.tables, true, exporting::Dialect::Sqlite)
                .find("FOREIGN KEY (\"Kunde\") REFERENCES \"kunde\" (\"Nr\")"),
            std::string::npos);
}

TEST(ExportConstraints, AChildWithoutMasterOrAMasterNotExportedGivesNoForeignKey) {
  TempDir dir;
  test::Make(dir / "kunde.db", "*Nr:I", "Nr\r\n1\r\n");
  test::Make(dir / "auftrag.db", "*ANr:I, Kunde:I", "ANr,Kunde\r\n10,1\r\n11,7\r\n");
  WriteVal(dir / "auftrag.db", {false, true}, "kunde.db", {2});
  std::ostringstream warnings;
  exporting::ExportSet set = exporting::PrepareExport(dir.path().string(), warnings);
  const exporting::TableModel* a = Named(set, "auftrag");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->foreignKeys.size(), 1u);
  EXPECT_EQ(a->foreignKeys[0].master, -1);
  EXPECT_NE(warnings.str().find("Werte ohne Gegenstück"), std::string::npos) << warnings.str();
  EXPECT_TRUE(a->columns[1].notNull);  // every record has it
  // The child alone: its master is not exported, which is no warning.
  std::ostringstream alone;
  set = exporting::PrepareExport((dir / "auftrag.db").string(), alone);
  ASSERT_EQ(set.tables.size(), 1u);
  EXPECT_EQ(set.tables[0].foreignKeys[0].master, -1);
  EXPECT_EQ(alone.str(), "");
}

TEST(ExportConstraints, NamesUniqueWithoutRegardToCaseAndShortEnough) {
  std::vector<std::string> taken;
  EXPECT_EQ(exporting::UniqueName("Kunde", taken), "Kunde");
  EXPECT_EQ(exporting::UniqueName("KUNDE", taken), "KUNDE_2");
  EXPECT_EQ(exporting::UniqueName("kunde", taken), "kunde_3");
  EXPECT_EQ(exporting::UniqueName("", taken), "_");
  // Cut on a character's boundary: "ä" is two bytes.
  const std::string longName = std::string(62, 'x') + "äb";
  EXPECT_EQ(exporting::UniqueName(longName, taken), std::string(62, 'x'));
  EXPECT_EQ(exporting::UniqueName(longName, taken), std::string(61, 'x') + "_2");
}

}  // namespace
}  // namespace kwt
