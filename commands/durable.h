// Making a table's files durable before a step that depends on them (the
// source of a reorganisation is deleted only once its twin is on disk).
#pragma once

#include <string>

namespace kwt {
// fsyncs every file of the table family of `dbPath` and its folder.
void SyncTableFiles(const std::string& dbPath);
}  // namespace kwt
