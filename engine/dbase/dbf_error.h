// The refusals of the dBase layer: the engine's exception with a German
// message of our own (the engine's stock texts speak of Paradox tables).
#pragma once

#include <cstdint>
#include <string>

#include "engine/errors.h"

namespace kwt::dbase {

// Raises EDBEngineError(code) with `text`, and "Datei: <path>" on a line
// before it when `path` is not empty.
[[noreturn]] inline void Fail(uint16_t code, const std::string& path, const std::string& text) {
  throw EDBEngineError(code, path.empty() ? text : "Datei: " + path + "\n" + text);
}

}  // namespace kwt::dbase
