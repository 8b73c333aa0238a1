// What the bytes of a BLOB are, told by their first bytes: the file name
// extension that a program opening them expects.
#pragma once

#include <string>
#include <string_view>

namespace kwt::exporting {

// "png", "jpg", "gif", "bmp", "tif", "pcx", "wmf", "emf", "ico", "pdf",
// "rtf", "zip", "gz", "wav", "avi", "ole" (a compound document), "bin" for
// anything else.
std::string ExtensionOf(std::string_view bytes);

}  // namespace kwt::exporting
