#include "commands/rewrite_guard.h"

#include "engine/errors.h"

namespace kwt {

ExclusiveUse::ExclusiveUse(TTable& t) : t_(t), was_(t.Exclusive()) { t_.SetExclusive(true); }

ExclusiveUse::~ExclusiveUse() {
  try {
    t_.Close();
  } catch (...) {
    // what it wrote stays as it was at its last sync point
  }
  t_.SetExclusive(was_);
}

void OpenForRewrite(TTable& t, const StructureCheckOptions& options, const CheckProgress& progress) {
  try {
    t.Open();
  } catch (const EDBEngineError& e) {
    if (!IsDamageCode(e.Code())) throw;
    throw EDBEngineError(e.Code(), std::string(e.what()) + "\n" + RepairHint());
  }
  try {
    RefuseDamagedTable(*t.Handle(), options, progress);
  } catch (...) {
    t.Close();
    throw;
  }
}

}  // namespace kwt
