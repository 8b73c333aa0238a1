// What the commands that rewrite a table share: holding the table
// exclusively for the time of the command, and opening it only when its
// structure is sound.
#pragma once

#include "engine/dataset/ttable.h"
#include "engine/paradox/structure_check.h"

namespace kwt {

// Sets `Exclusive` of a closed table component for the lifetime of this
// object; at its end the component is closed and `Exclusive` is what it was.
class ExclusiveUse {
 public:
  explicit ExclusiveUse(TTable& t);
  ~ExclusiveUse();
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;

 private:
  TTable& t_;
  bool was_;
};

// Opens the component (named already) and refuses a table whose structure
// is damaged (RefuseDamagedTable): the component is closed again then. An
// open that fails on a damaged table gets the repair hint as well.
void OpenForRewrite(TTable& t, const StructureCheckOptions& options, const CheckProgress& progress = {});

}  // namespace kwt
