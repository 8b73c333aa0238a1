// Test helper: the repair command's sequence over the utility library's
// entries (count, descriptor, fill, rebuild), as the window and kwt-cli make
// it, called directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/errors.h"
#include "engine/io/addr32.h"
#include "engine/paradox/crtbldesc.h"
#include "tests/support/fixtures.h"
#include "tutil/tutil32.h"

namespace kwt::test {

struct RepairRun {
  TUResult count = 0, fill = 0, rebuild = 0;
  std::string folder;  // the repair folder: backup, key violations, problems
  TURebuildCounts counts{};  // what the rebuild says it did
  std::string message;       // the engine's whole message of the step that failed
};

// The repair command's sequence over the library's entries (the structure
// from `structureFrom` when given).
inline RepairRun Repair(const fs::path& p, const fs::path& structureFrom = {}) {
  RepairRun run;
  TUHandle h = 0;
  EXPECT_EQ(TUInit(&h), 0);
  const std::string path = p.string();
  const std::string from = structureFrom.empty() ? path : structureFrom.string();
  uint16_t c[7] = {};
  run.count = TUGetCRTblDescCount(h, from.c_str(), &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6]);
  if (run.count == 0) {
    CRTblDesc d;
    d.tableName = path;
    d.driverType = crt::kParadox;
    d.auxTableName = "Rebuild.DB";
    const int sizes[7] = {crt::kFieldDescSize, crt::kIndexDescSize, crt::kSecurityDescSize, crt::kValCheckDescSize,
                          crt::kRefIntDescSize, crt::kOptParamDescSize, crt::kOptDataSize};
    void* blocks[7];
    for (int i = 0; i < 7; ++i) blocks[i] = Alloc32(size_t(c[i]) * size_t(sizes[i]));
    d.fieldCount = c[0];
    d.fieldDescs = ToAddr32(blocks[0]);
    d.indexCount = c[1];
    d.indexDescs = ToAddr32(blocks[1]);
    d.securityCount = c[2];
    d.securityDescs = ToAddr32(blocks[2]);
    d.valCheckCount = c[3];
    d.valCheckDescs = ToAddr32(blocks[3]);
    d.refIntCount = c[4];
    d.refIntDescs = ToAddr32(blocks[4]);
    d.optParamCount = c[5];
    d.optParamDescs = ToAddr32(blocks[5]);
    d.optData = ToAddr32(blocks[6]);
    CRTblDescBytes desc{};
    EncodeCRTblDesc(d, desc.data());
    run.fill = TUFillCRTblDesc(h, desc.data(), from.c_str(), nullptr);
    if (run.fill == 0)
      run.rebuild = TURebuildTable(h, path.c_str(), "PARADOX", "Backup.Db", "KEYVIOL.DB", "PROBLEM.DB", desc.data());
    for (void* b : blocks) Free32(b);
  }
  const TUResult failed = run.count ? run.count : run.fill ? run.fill : run.rebuild;
  if (failed) {
    try {
      Check(failed);
    } catch (const std::exception& e) {
      run.message = e.what();
    }
  }
  char folder[1024] = {};
  if (run.count == 0 && run.fill == 0 && run.rebuild == 0 &&
      TURepairFolder(h, path.c_str(), folder, sizeof folder) == 0)
    run.folder = folder;
  if (run.rebuild == 0) {
    EXPECT_EQ(TUGetRebuildCounts(h, path.c_str(), &run.counts), 0);
  }
  EXPECT_EQ(TUExit(h), 0);
  return run;
}

}  // namespace kwt::test
