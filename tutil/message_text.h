// Pieces of the utility library's German messages.
#pragma once

#include <cstdint>
#include <string>

namespace kwt {
class EDBEngineError;
}

namespace kwt::tutil {

// The reason an engine error gives after its file name ("Datei: x (why)"),
// else its detail line, else its message.
std::string ReasonOf(const std::string& engineMessage);
std::string ReasonOf(const EDBEngineError& e);

// "0x1F".
std::string Hex(uint64_t v);

// "1 Block", "3 Blöcke".
std::string Count(uint64_t n, const char* one, const char* many);

}  // namespace kwt::tutil
