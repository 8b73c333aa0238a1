// The rich-text conversion of a memo cell through the conversion file
// "RTF.TMP" in the temporary folder: the memo's lines are written to the
// file, read back as rich text (as plain text when they are no rich text),
// the plain text is written to the file and read back as the new lines.
// The file stays in place and is overwritten by the next conversion.
//
// The folder is shared with other users, so the file is opened without
// following a symbolic link and is used only when it is a regular file of
// ours with one name; otherwise the conversion fails with the file-creation
// message, and nothing outside the file is touched.
#pragma once

#include <string>
#include <vector>

#include <QString>

namespace kwt {

// The temporary folder from the system's answer: blanks and control
// characters at both ends removed, "/" appended unless it ends with one; a
// blank answer gives "/tmp/".
QString TempFolderFrom(const QString& answer);
// The system's temporary folder (TMPDIR, else /tmp) in that form.
QString SystemTempFolder();

// The name of the conversion file in a temporary folder.
inline constexpr const char* kConversionFileName = "RTF.TMP";

// Converts `lines` (UTF-8) through the conversion file `path` and returns
// the plain text's lines. The file holds the lines in `codepage` (each
// followed by CR LF), then the plain text in UTF-8 (lines ended by CR LF).
// Failures raise EFileError: "Datei <path> kann nicht erstellt werden.
// <reason>", "Das Laden des Streams ist misslungen", "Das Speichern des
// Streams ist misslungen".
std::vector<std::string> ConvertRichText(const std::vector<std::string>& lines, int codepage, const QString& path);

}  // namespace kwt
