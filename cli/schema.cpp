/*
 * Parses a comma-separated field list into a table definition, one entry per pass, and throws at
 * the first entry that does not fit. An entry is an optional asterisk for a key field, a name, a
 * colon, a type letter and a size: "*Name:A30" gives the key field Name with letter A and size 30.
 */
#include "cli/schema.h"

#include <cctype>
#include <stdexcept>

#include "engine/text/text_format.h"

namespace kwt::cli {

NewTable ParseSchema(const std::string& text) {
  NewTable t;
  size_t start = 0;
  bool keysEnded = false;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = Trim(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) {
      // Only the last entry may be empty, so a trailing comma is accepted, while two commas in a
      // row throw.
      if (comma >= text.size()) break;
      throw std::runtime_error("Schema: leerer Eintrag");
    }
    std::string name = item;
    bool key = false;
    if (name[0] == '*') {
      key = true;
      name = Trim(name.substr(1));
    }
    // The last colon splits off the type, so a name may itself contain colons.
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("Schema: Typ fehlt bei '" + item + "'");
    std::string type = Trim(name.substr(colon + 1));
    name = Trim(name.substr(0, colon));
    if (name.empty() || type.empty()) throw std::runtime_error("Schema: ungültiger Eintrag '" + item + "'");
    const auto px = PxTypeFromLetter(type[0]);
    if (!px) throw std::runtime_error("Schema: unbekannter Feldtyp '" + type + "'");
    NewField f;
    f.name = name;
    f.type = *px;
    const std::string size = type.substr(1);
    for (char c : size)
      if (!std::isdigit(static_cast<unsigned char>(c))) throw std::runtime_error("Schema: ungültige Größe '" + type + "'");
    if (!size.empty()) {
      // Four digits cap the size at 9999, which keeps std::stoi from overflowing.
      if (size.size() > 4) throw std::runtime_error("Schema: ungültige Größe '" + type + "'");
      f.size = std::stoi(size);
    } else if (*px == PxType::Alpha || *px == PxType::Bytes) {
      throw std::runtime_error("Schema: Feld '" + name + "' braucht eine Länge");
    } else if (*px == PxType::Memo) {
      f.size = 10;
    }
    if (key) {
      // keyFields is only a count, so the keys must form the leading run of fields.
      if (keysEnded) throw std::runtime_error("Schema: Schlüsselfelder müssen am Anfang stehen");
      ++t.keyFields;
    } else {
      keysEnded = true;
    }
    t.fields.push_back(f);
    if (comma >= text.size()) break;
  }
  if (t.fields.empty()) throw std::runtime_error("Schema: keine Felder");
  return t;
}

}  // namespace kwt::cli
