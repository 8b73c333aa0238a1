/*
 * Turns result codes into German texts and exceptions, and keeps the last noted failure of each
 * thread. A call that reports a code instead of throwing can leave its full message through
 * NoteFailure. Check then throws with that message when the codes match, and otherwise falls back
 * to the table text through RaiseEngine.
 */
#include "engine/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kwt {

namespace {
struct Entry {
  uint16_t code;
  const char* text;
};

// The texts carry no full stop because RaiseEngine adds one before a detail. Their order does not
// matter as long as no code appears twice, since the first match wins.
constexpr Entry kMessages[] = {
    {dbierr::kInitFailed, "Bei der Initialisierung der Datenbank-Engine ist ein Fehler aufgetreten"},
    {dbierr::kOsAccess, "Zugriff verweigert"},
    {dbierr::kOsError, "Betriebssystemfehler"},
    {dbierr::kDiskFull, "Nicht genügend Speicherplatz auf dem Datenträger"},
    {dbierr::kEof, "Ende der Tabelle"},
    {dbierr::kRecNotFound, "Datensatz nicht gefunden"},
    {dbierr::kNoSuchTable, "Tabelle existiert nicht"},
    {dbierr::kNoSuchIndex, "Index existiert nicht"},
    {dbierr::kCorruptHeader, "Beschädigter Tabellenkopf"},
    {dbierr::kCorruptData, "Beschädigte Tabellendaten"},
    {dbierr::kCorruptBlob, "Beschädigte BLOB-Datei"},
    {dbierr::kCorruptIndex, "Beschädigte Indexdatei"},
    {dbierr::kNotATable, "Die Datei ist keine Paradox-Tabelle"},
    {dbierr::kCorruptVal, "Beschädigte Datei für Gültigkeitsprüfungen"},
    {dbierr::kReadError, "Lesefehler"},
    {dbierr::kWriteError, "Schreibfehler"},
    {dbierr::kTableFull, "Tabelle ist voll"},
    {dbierr::kRecordTooBig, "Datensatz zu groß für die Blockgröße der Tabelle"},
    {dbierr::kKeyViol, "Schlüsselverletzung"},
    {dbierr::kRequired, "Feld muss einen Wert haben"},
    {dbierr::kInvalidParam, "Ungültiger Parameter"},
    {dbierr::kInvalidFieldType, "Ungültiger Feldtyp"},
    {dbierr::kInvalidValue, "Ungültiger Feldwert"},
    {dbierr::kNotSupported, "Diese Operation wird für diese Tabelle nicht unterstützt"},
    {dbierr::kUnknownSortOrder,
     "Die Sortierfolge der Tabelle ist unbekannt; geordnete Daten können nicht geschrieben werden"},
    {dbierr::kCharNotInCodepage, "Zeichen kann im Zeichensatz der Tabelle nicht gespeichert werden"},
    {dbierr::kTableReadOnly, "Tabelle ist schreibgeschützt"},
    {dbierr::kLocked, "Tabelle ist gesperrt: sie wird von einem anderen Programm benutzt"},
    {dbierr::kLockedExclusive, "Tabelle ist von einem anderen Benutzer exklusiv geöffnet"},
    {dbierr::kEncrypted, "Die Tabelle ist passwortgeschützt; ohne gültiges Passwort kann sie nicht geöffnet werden"},
    {dbierr::kUnknownFileVersion, "Unbekannte Version der Tabellendatei"},
};
}  // namespace

std::string EngineMessage(uint16_t code) {
  for (const Entry& e : kMessages)
    if (e.code == code) return e.text;
  // A code without an entry still gets a text, padded to four hex digits: 0x2107 gives $2107.
  char buf[64];
  std::snprintf(buf, sizeof buf, "Datenbank-Engine-Fehler $%.4X", unsigned(code));
  return buf;
}

void RaiseEngine(uint16_t code, const std::string& detail) {
  std::string msg = EngineMessage(code);
  if (!detail.empty()) msg += ".\n" + detail;
  throw EDBEngineError(code, msg);
}

namespace {
struct Failure {
  uint16_t code = 0;
  std::string message;
};
// Kept per thread so that a failure on one thread cannot supply the message for a code checked on
// another.
thread_local Failure t_lastFailure;
}  // namespace

void NoteFailure(uint16_t code, const std::string& message) { t_lastFailure = {code, message}; }

void ForgetFailure() { t_lastFailure = {}; }

void Check(uint16_t result) {
  if (result == dbierr::kOk) return;
  // A note with a different code belongs to another failure and could name the wrong file, so it
  // is passed over and stays in place.
  if (t_lastFailure.code == result && !t_lastFailure.message.empty()) {
    // Taken out before the note is cleared. A second Check of the same code gets only the table
    // text unless a new failure was noted in between.
    const std::string message = std::move(t_lastFailure.message);
    ForgetFailure();
    throw EDBEngineError(result, message);
  }
  RaiseEngine(result);
}

// Works on the value passed in, not on errno itself, so a caller can save errno before further
// calls change it.
std::string OsReason(int err) {
  switch (err) {
    case ENOENT: return "Das System kann die angegebene Datei nicht finden";
    case EACCES:
    case EPERM: return "Zugriff verweigert";
    case EROFS: return "Das Dateisystem ist schreibgeschützt";
    case ENOSPC: return "Nicht genügend Speicherplatz auf dem Datenträger";
    case EISDIR: return "Der Name bezeichnet ein Verzeichnis";
    case ENOTDIR: return "Der Pfad ist ungültig";
    case ENAMETOOLONG: return "Der Dateiname ist zu lang";
    // Other values get the C library's text, which need not be German.
    default: return std::strerror(err);
  }
}

}  // namespace kwt
