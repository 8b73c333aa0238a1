#include "commands/index_pack.h"

#include "commands/clean_up.h"
#include "commands/dbase_table_ops.h"
#include "engine/dataset/dbi.h"
#include "engine/errors.h"
#include "tableutil/pack.h"

namespace kwt {

namespace {

// Closed (a table whose closing fails is shared again all the same), then
// shared again.
void CloseAndShare(TTable& table) {
  try {
    table.Close();
  } catch (...) {
    table.SetExclusive(false);
    throw;
  }
  table.SetExclusive(false);
}

// `table1` opened exclusively on the table at `path` for `work`, closed and
// shared again afterwards.
template <class Work>
void WithTableExclusive(TTable& table1, const std::string& path, Work&& work) {
  table1.Close();
  table1.SetExclusive(true);
  RunThenCleanUp(
      [&] {
        table1.SetTableName(path);
        table1.Open();
        work();
      },
      [&] { CloseAndShare(table1); });
}

}  // namespace

void RegenerateIndexesAt(TTable& table1, const std::string& path, const std::function<void()>& done) {
  if (IsDbaseTablePath(path)) {
    table1.Close();
    ReindexDbaseTable(path, "„Fehler in der Datenbank beseitigen“");
    if (done) done();
    return;
  }
  WithTableExclusive(table1, path, [&] {
    Check(DbiRegenIndexes(table1.Handle()));
    if (done) done();
  });
}

void PackTableAt(TTable& table1, const std::string& path, const std::function<void()>& done) {
  if (IsDbaseTablePath(path)) {
    table1.Close();
    (void)PackDbaseTable(path, "„Fehler in der Datenbank beseitigen“");
    if (done) done();
    return;
  }
  WithTableExclusive(table1, path, [&] {
    Check(PackTable(table1));
    if (done) done();
  });
}

}  // namespace kwt
