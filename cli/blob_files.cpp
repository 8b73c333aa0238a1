/*
 * Writes BLOB values to files of their own in one folder, which the constructor creates. Write
 * fetches a field's bytes and passes them to WriteBytes, which builds the name and stores them.
 */
#include "cli/blob_files.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "export/content_kind.h"

namespace kwt::cli {

namespace {

// A name part that is safe in a file name: no '/', no control characters.
std::string FileNamePart(const std::string& s) {
  // The cast matters where char is signed: UTF-8 bytes would otherwise be negative, count as
  // control characters and become '_'.
  std::string r;
  for (const char c : s) r += (c == '/' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  return r;
}

}  // namespace

BlobFiles::BlobFiles(const std::string& dir, const std::string& tablePath)
    : dir_(dir), table_(FileNamePart(std::filesystem::path(tablePath).stem().string())) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // ENOTDIR supplies the reason when creation reported no error but the path is not a folder.
  if (ec || !std::filesystem::is_directory(dir))
    throw EFileError("Der Ordner " + dir + " für die BLOB-Dateien kann nicht angelegt werden. " +
                     OsReason(ec ? ec.value() : ENOTDIR));
}

bool BlobFiles::Takes(TFieldType type) { return type == ftBlob || type == ftGraphic || type == ftParadoxOle; }

std::string BlobFiles::Write(int recNo, TField& f) {
  std::string bytes = f.AsBlob();
  if (bytes.empty()) return {};
  // The prefix has to go before WriteBytes, which picks the extension from the bytes.
  if (f.DataType() == ftGraphic) bytes = GraphicContent(bytes);
  return WriteBytes(recNo, f.FieldName(), bytes);
}

std::string BlobFiles::WriteBytes(int recNo, const std::string& fieldName, const std::string& bytes) {
  if (bytes.empty()) return {};
  const std::string name =
      table_ + "-" + std::to_string(recNo) + "-" + FileNamePart(fieldName) + "." + exporting::ExtensionOf(bytes);
  const std::string path = (std::filesystem::path(dir_) / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the stream, so the one test below covers failures in opening, writing and
  // flushing.
  out.close();
  if (!out) throw EFileError("Die Datei " + path + " kann nicht geschrieben werden. " + OsReason(errno));
  return name;
}

}  // namespace kwt::cli
