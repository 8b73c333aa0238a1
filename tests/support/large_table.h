// A table of more blocks than a shared open reads at once: 3,600 records
// (Nr:I, Name:A255) in 1 KiB blocks of three records, so 1,200 blocks.
// Record i (1-based) holds Nr = i and Name = "Satz i".
#pragma once

#include <filesystem>
#include <string>

#include "engine/dataset/ttable.h"
#include "engine/paradox/table_create.h"

namespace kwt::test {

constexpr int kLargeTableRecords = 3600;

// Creates GROSS.DB in `dir` and returns its path.
inline std::filesystem::path MakeLargeTable(const std::filesystem::path& dir) {
  const std::filesystem::path db = dir / "GROSS.DB";
  NewTable def;
  def.fields = {{"Nr", PxType::Long, 0}, {"Name", PxType::Alpha, 255}};
  def.blockSize = 1024;
  CreateTableFiles(db.string(), def);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (int i = 1; i <= kLargeTableRecords; ++i) {
    t.Append();
    t.Fields(0).SetAsInteger(i);
    t.Fields(1).SetAsString("Satz " + std::to_string(i));
    t.Post();
  }
  t.Close();
  return db;
}

}  // namespace kwt::test
