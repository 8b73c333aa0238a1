// The header a rebuilt table is written with: built anew (BuildHeader) from
// the values of the header that describes the structure, each checked, and
// never copied with bytes of unknown meaning, so that noise in the damaged
// header (an encryption word, version marks, counters) does not live on in
// the repaired table.
#pragma once

#include <cstdint>
#include <string>

#include "engine/bytes.h"
#include "engine/paradox/table_header.h"
#include "tutil/structure.h"

namespace kwt::tutil {

// The header of an empty table built from the checked values of `stored`
// (a decoded data-file header), protected with `key` (0: not protected).
// `s` offers the values to fall back on (code page, sort order name);
// `dbPath` names the table. `image` gets its bytes (counters zero).
TableHeader CleanHeader(const TableHeader& stored, const TableStructure& s, uint32_t key, const std::string& dbPath,
                        Bytes& image);

}  // namespace kwt::tutil
