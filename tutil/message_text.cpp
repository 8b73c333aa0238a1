/*
 * Cuts the reason out of an engine error's text and formats numbers and counts for messages.
 */
#include "tutil/message_text.h"

#include <cstdio>

#include "engine/errors.h"

namespace kwt::tutil {

std::string ReasonOf(const std::string& what) {
  std::string why = what;
  const size_t nl = why.find('\n');
  if (nl != std::string::npos) why = why.substr(nl + 1);
  const size_t nl2 = why.find('\n');
  if (nl2 != std::string::npos) why = why.substr(0, nl2);
  const size_t open = why.find(" (");
  if (why.rfind("Datei: ", 0) == 0) {
    // The 3 is " (" plus ")": in "Datei: x (why)" `open` is 8 and the size 14, leaving 3
    // characters, "why". A file line without a reason falls back to the first line of the message.
    if (open != std::string::npos && why.back() == ')') return why.substr(open + 2, why.size() - open - 3);
    // No reason of its own: the message of the code says it.
    return what.substr(0, what.find('\n'));
  }
  return why;
}

std::string ReasonOf(const EDBEngineError& e) { return ReasonOf(std::string(e.what())); }

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace kwt::tutil
