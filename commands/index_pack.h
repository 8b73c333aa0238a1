// "Indexe neu Aufbauen" and "Tabelle bereinigen", as the window and kwt-cli
// both run them: the table opened exclusively in `table1`, the engine's
// direct call on it (the index regeneration on its cursor, the restructure
// with the pack descriptor, tableutil/pack.h), and afterwards, whether the
// work completed or raised, `table1` closed and shared again.
#pragma once

#include <functional>
#include <string>

#include "engine/dataset/ttable.h"

namespace kwt {

// `done` runs after a successful call while the table is still held (the
// window shows its message then). A call that fails raises the engine's
// message (Check) and `done` does not run.
void RegenerateIndexesAt(TTable& table1, const std::string& path, const std::function<void()>& done);
void PackTableAt(TTable& table1, const std::string& path, const std::function<void()>& done);

}  // namespace kwt
