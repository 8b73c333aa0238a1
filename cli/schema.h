// Table schemas in Paradox's structure notation:
//   "Name:A30, *Nr:+, Betrag:$, Datum:D, Notiz:M20, Bild:G, Preis:#2"
// A leading '*' marks a key field; key fields must come first.
#pragma once

#include <string>

#include "engine/paradox/table_create.h"

namespace kwt::cli {
// Raises std::runtime_error with a German message on a malformed schema.
NewTable ParseSchema(const std::string& text);
}  // namespace kwt::cli
