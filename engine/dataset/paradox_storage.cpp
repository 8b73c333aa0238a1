#include "engine/dataset/paradox_storage.h"

#include "engine/paradox/val_file.h"

namespace kwt {

// Required flags come from the .VAL when it belongs to the table's current
// structure. Paradox changes the DB's byte 0x2E whenever the structure or
// the checks change and stores it in the .VAL's byte 0: a .VAL with another
// value (or whose field list does not describe the table) holds the checks
// of an older structure, which do not apply. Neither that nor a damaged .VAL
// fails the open: the table stays readable and writable without required
// fields, and the file is left as it is (opening never writes), so its
// checks stay for the program that wrote them.
std::vector<bool> ParadoxStorage::RequiredFields() const { return ReadValChecks(Path(), Header()).required; }

}  // namespace kwt
