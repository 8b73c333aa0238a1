// kwt-cli dump --blobs: binary BLOBs, graphics and OLE objects as files of
// their own beside the CSV, named <table>-<record>-<field>.<extension>, the
// extension after what the bytes are (export/content_kind.h).
#pragma once

#include <string>

#include "engine/paradox/field_type.h"

namespace kwt {
class TField;
}

namespace kwt::cli {

class BlobFiles {
 public:
  // Creates `dir` when it does not exist; `tablePath` gives the names' first part.
  BlobFiles(const std::string& dir, const std::string& tablePath);

  // Whether a field of this type goes into files (B, G, O; memos stay text).
  static bool Takes(TFieldType type);

  // Writes the current value of `f` (record `recNo`) and returns the file's
  // name; a blank value writes nothing and gives "". Graphics lose the 8-byte
  // prefix of Paradox, so that the file is the picture. Raises EFileError
  // (German) when the file cannot be written.
  std::string Write(int recNo, TField& f);
  // The same for the bytes of a field named `fieldName` (UTF-8).
  std::string WriteBytes(int recNo, const std::string& fieldName, const std::string& bytes);

 private:
  std::string dir_;
  std::string table_;
};

}  // namespace kwt::cli
