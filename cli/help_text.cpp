/*
 * Keeps the German help of the command line in one static table and renders it in three forms: the
 * list of commands, the full help of one command and the bare usage line. Lookups hand out
 * pointers into the table, and the renderers build a new string from its entries on each call;
 * nothing here writes to a stream. main also uses the lookup to decide whether a command exists,
 * so one without an entry is refused before its arguments are parsed. The options and argument
 * counts that main accepts are kept there, and the texts have to be matched to them by hand.
 */
#include "cli/help_text.h"

namespace kwt::cli {

namespace {

// The exit codes for the overview and for commands whose details give none of their own. Both
// users append it last and add nothing after it, so it has to end with a line break.
const char* const kCommon =
    "Rückgabewert: 0 bei Erfolg; 1 bei einem Fehler (die Meldung steht auf stderr);\n"
    "2 bei einem falschen Aufruf.\n";

}  // namespace

// The table is built on the first call and stays for the rest of the run, so the pointers FindVerb
// returns remain valid. Handing it out const keeps callers from growing the vector, which could
// move the entries under those pointers.
const std::vector<VerbHelp>& Verbs() {
  // The renderers rely on the form of the strings. A synopsis has no line break at its end, since
  // UsageLine adds it. A summary starts in lower case and has no full stop, since VerbText makes a
  // sentence of it. Details end with a line break, or the blank line before the common exit codes
  // would be lost. A command without details needs an empty string, not null, because VerbText
  // reads the first character.
  static const std::vector<VerbHelp> verbs = {
      {"info", "info TABELLE.DB",
       "zeigt Stufe, Blockgröße, Codepage, Felder, Schlüssel und Indexe einer Tabelle",
       "Liest nur den Kopf und die Indexdateien; fragt nach keinem Passwort. Eine beschädigte\n"
       "Tabelle zeigt zusätzlich \"Zustand: beschädigt\" mit den Befunden.\n"},
      {"dump", "dump [--blobs ORDNER] TABELLE.DB",
       "schreibt jeden Datensatz als CSV auf stdout",
       "CSV nach RFC 4180 in UTF-8 mit Kopfzeile: Datum ISO 8601, Zahlen mit Punkt, Memos als Text,\n"
       "binäre BLOBs und Bytes-Felder als Base64, leere Werte leer.\n"
       "\n"
       "  --blobs ORDNER  schreibt jeden binären BLOB, jede Grafik und jedes OLE-Objekt als Datei\n"
       "                  <Tabelle>-<Datensatz>-<Feld>.<Endung> in ORDNER (Grafiken ohne das\n"
       "                  8-Byte-Präfix von Paradox, die Endung nach dem Inhalt); die CSV nennt\n"
       "                  den Dateinamen.\n"
       "\n"
       "Eine beschädigte Tabelle wird geschrieben, so weit sie lesbar ist, mit Warnungen auf stderr.\n"
       "Von einer dBase-Tabelle (.DBF) fehlen die als gelöscht markierten Datensätze.\n"
       "Rückgabewert: 0 bei Erfolg; 3, wenn Datensätze oder Werte nicht gelesen werden konnten\n"
       "(die Ausgabe ist dann unvollständig, die Warnungen nennen, was fehlt); 1 bei einem Fehler;\n"
       "2 bei einem falschen Aufruf.\n"},
      {"create", "create [--replace] TABELLE.DB SCHEMA",
       "legt eine neue, leere Tabelle an",
       "SCHEMA nennt die Felder mit den Typbuchstaben von Paradox, durch Kommas getrennt;\n"
       "'*' kennzeichnet Schlüsselfelder, die vorn stehen. Beispiel:\n"
       "  kwt-cli create kunden.db \"*Nr:+, Name:A30, Betrag:$, Datum:D, Notiz:M20, Bild:G\"\n"
       "Typen: A<n> Text, N Zahl, $ Währung, #<n> BCD, S I + Ganzzahlen, D T @ Datum/Zeit,\n"
       "L logisch, M<n> F<n> Memo, B<n> G<n> O<n> BLOB, Y<n> Bytes.\n"
       "\n"
       "  --replace  ersetzt eine vorhandene Tabelle dieses Namens mit allen ihren Dateien;\n"
       "             ohne die Option bleibt sie, wie sie ist (eine schreibgeschützte immer)\n"
       "\n"
       "Eine dBase-Tabelle (TABELLE.DBF) nennt ihre Felder mit den Typbuchstaben von dBase:\n"
       "  kwt-cli create kunden.dbf \"NAME:C30, BETRAG:N12.2, DATUM:D, NOTIZ:M\"\n"
       "Typen: C<n> Text, N<n.d> F<n.d> Zahl, D Datum, L logisch, M Memo, B G binäres Memo;\n"
       "dBase 7: I Ganzzahl, + Autoinkrement, O Gleitkomma, @ Zeitstempel. Die Stufe ist dBase IV,\n"
       "dBase 7 für dessen Typen; KWT_DBASE_LEVEL=3, 4 oder 7 legt sie fest.\n"},
      {"load", "load [--delimiter ZEICHEN] [--decimal-comma] TABELLE.DB < DATEN.csv",
       "fügt die Datensätze einer CSV-Datei (von stdin) an",
       "Die erste Zeile nennt die Felder; die Werte im Format von dump. Ein UTF-8-Byte-Order-Mark\n"
       "am Anfang wird übergangen.\n"
       "\n"
       "  --delimiter ZEICHEN  Trennzeichen statt ',' (z. B. ';' oder 'tab')\n"
       "  --decimal-comma      Zahlen mit Dezimalkomma (1234,5 oder 1.234,5)\n"
       "\n"
       "CSV-Dateien deutscher Tabellenkalkulationen: --delimiter ';' --decimal-comma.\n"},
      {"export", "export (--sqlite AUSGABE.sqlite | --sql postgresql|sqlite) [--force] TABELLE.DB|ORDNER",
       "überträgt Tabellen nach SQLite oder als SQL-Skript (PostgreSQL, SQLite)",
       "Eine Tabelle oder jede Tabelle eines Ordners (in der Reihenfolge ihrer Abhängigkeiten) mit\n"
       "typisierten Spalten, dem Schlüssel als PRIMARY KEY, den Sekundärindizes als CREATE INDEX,\n"
       "den Gültigkeitsprüfungen als NOT NULL, CHECK und DEFAULT, Nachschlagetabellen und\n"
       "referenzieller Integrität als FOREIGN KEY (wenn die andere Tabelle mit übertragen wird).\n"
       "BLOBs als Binärdaten (Grafiken ohne das 8-Byte-Präfix von Paradox), formatierte Memos als\n"
       "Text. Eine Bedingung, die die Daten selbst verletzen, wird mit einer Warnung weggelassen.\n"
       "\n"
       "  --sqlite DATEI   schreibt eine SQLite-Datenbank (eine neue Datei)\n"
       "  --sql DIALEKT    schreibt Definitionen und Daten als SQL auf stdout: postgresql (Daten\n"
       "                   als COPY-Blöcke, für psql) oder sqlite (INSERT, für sqlite3)\n"
       "  --force          ersetzt eine vorhandene SQLite-Datei\n"
       "\n"
       "Rückgabewert: 0 bei Erfolg; 3, wenn Werte oder Tabellen nicht gelesen werden konnten (mit\n"
       "Warnungen auf stderr); 1 bei einem Fehler; 2 bei einem falschen Aufruf.\n"},
      {"reorg", "reorg [--replace] TABELLE.DB",
       "reorganisiert eine Tabelle vollständig über eine Zwillingstabelle New_TABELLE.DB",
       "Jeder Datensatz behält seine Autoinkrement-Nummern. Einen Zwilling, den eine\n"
       "unterbrochene Reorganisation hinterlassen hat, ersetzt der nächste Lauf.\n"
       "\n"
       "  --replace  ersetzt eine andere Tabelle namens New_TABELLE.DB mit allen ihren Dateien;\n"
       "             ohne die Option bleibt sie, und die Reorganisation unterbleibt\n"},
      {"copy-structure", "copy-structure [--replace] QUELLE.DB ZIEL.DB",
       "legt eine leere Tabelle mit der Struktur einer anderen an",
       "  --replace  ersetzt eine vorhandene Tabelle ZIEL.DB mit allen ihren Dateien; ohne die\n"
       "             Option bleibt sie, wie sie ist (eine schreibgeschützte immer)\n"},
      {"merge", "merge HAUPT.DB ZWEITE.DB",
       "fügt die Datensätze der zweiten Tabelle nach Feldnamen in die Haupttabelle ein",
       "Die Haupttabelle selbst ist keine zweite Tabelle, auch nicht unter einem anderen Namen\n"
       "oder über einen Verweis. Paradox- und dBase-Tabellen (.DBF) lassen sich in beide\n"
       "Richtungen zusammenführen; ein Feld, dessen Typ nicht passt, oder ein Wert, der nicht in\n"
       "sein Feld passt, verhindert das Zusammenführen, bevor etwas geschrieben wird.\n"},
      {"rename", "rename TABELLE.DB NEUERNAME.DB",
       "benennt eine Tabelle mit allen ihren Dateien um",
       "Ein Name ohne '/' gilt im Ordner der Tabelle. Zur Tabelle gehören auch ihre Formulare,\n"
       "Berichte und Einstellungen (.F, .Fnn, .R, .Rnn, .SET).\n"},
      {"empty", "empty TABELLE.DB", "löscht alle Datensätze einer Tabelle",
       "In einer dBase-Tabelle (.DBF) werden die Datensätze als gelöscht markiert; pack entfernt sie.\n"},
      {"delete", "delete TABELLE.DB", "löscht eine Tabelle mit allen ihren Dateien",
       "Zur Tabelle gehören auch ihre Formulare, Berichte und Einstellungen (.F, .Fnn, .R, .Rnn,\n"
       ".SET).\n"},
      {"reindex", "reindex TABELLE.DB", "baut Primär- und Sekundärindizes neu auf", ""},
      {"pack", "pack TABELLE.DB", "schreibt eine Tabelle kompakt neu",
       "Eine dBase-Tabelle (.DBF) verliert dabei die als gelöscht markierten Datensätze; Memodatei\n"
       "und Indexe werden neu geschrieben.\n"},
      {"verify", "verify PFAD... [--json]",
       "prüft Tabellen, ohne sie zu ändern",
       "Ein PFAD ist eine Tabelle oder ein Ordner (jede .DB und .DBF darin, ohne Unterordner).\n"
       "\n"
       "  --json  ein JSON-Objekt je Tabelle und Zeile\n"
       "\n"
       "Rückgabewert: 0, wenn jede Tabelle in Ordnung ist; 1, wenn eine beschädigt ist; 2, wenn eine\n"
       "nicht geprüft werden konnte oder bei einem falschen Aufruf.\n"},
      {"repair", "repair PFAD... [--structure-from ANDERE.DB]",
       "repariert Tabellen (prüfen, dann aus jedem intakten Datensatz neu aufbauen)",
       "Sicherung, Prüfprotokoll und nicht übernommene Datensätze liegen im Ordner\n"
       "KWT-Reparatur/<Tabelle>-<Zeit> neben der Tabelle.\n"
       "\n"
       "  --structure-from ANDERE.DB  baut mit der Struktur dieser Tabelle neu auf\n"
       "\n"
       "Rückgabewert: 0, wenn jede Tabelle repariert wurde, sonst 1; 2 bei einem falschen Aufruf.\n"},
      {"locks", "locks [--remove-stale] ORDNER",
       "zeigt die Sperrdateien von Paradox-Programmen in einem Ordner",
       "  --remove-stale  entfernt die .LCK-Dateien, die niemand hält\n"},
      {"help", "help [BEFEHL]", "zeigt diese Übersicht oder die Hilfe eines Befehls", ""},
  };
  return verbs;
}

// The whole name has to match, including case: "dump" is found, "Dump" and "dum" are not.
const VerbHelp* FindVerb(const std::string& verb) {
  // The loop variable must stay a reference; the address of a copy would dangle after the return.
  for (const VerbHelp& v : Verbs())
    if (verb == v.verb) return &v;
  // Null is an ordinary answer: main's WrongCall also asks with an empty name and then leaves out
  // the usage line.
  return nullptr;
}

// main prints this text on stdout when help is asked for, but on stderr with exit code 2 when the
// program is called without arguments.
std::string OverviewText() {
  std::string s =
      "Aufruf: kwt-cli BEFEHL [OPTIONEN] ARGUMENTE...\n"
      "        kwt-cli help BEFEHL | kwt-cli BEFEHL --help\n"
      "\n"
      "Wartung von Paradox-Tabellen (.DB) auf der Kommandozeile.\n"
      "\n"
      "Befehle:\n";
  // A new table entry appears here without further change, at its place in the table.
  for (const VerbHelp& v : Verbs()) {
    // A copy, because the padding must not touch the table's own string.
    std::string name = v.verb;
    // Pads the name to a fixed column: "info" gets 12 spaces and "copy-structure" 2, so the
    // summaries line up. resize also cuts, so a name of 16 characters would touch its summary and
    // a longer one would lose its end. It counts bytes, which equals columns only while the names
    // are ASCII.
    name.resize(16, ' ');
    s += "  " + name + v.summary + "\n";
  }
  // These options apply to every command; those of a single command appear only in its own help.
  s +=
      "\n"
      "Allgemeine Optionen:\n"
      "  -h, --help     zeigt diese Hilfe\n"
      "  -V, --version  zeigt die Version\n"
      "  --             beendet die Optionen (für Namen, die mit '-' beginnen)\n"
      "\n"
      "Das Passwort einer geschützten Tabelle kommt aus der Umgebungsvariablen KWT_PASSWORD\n"
      "oder wird am Terminal erfragt.\n";
  s += kCommon;
  return s;
}

// For "info" this gives "Aufruf: kwt-cli info TABELLE.DB" with a line break. It is shared by the
// full help and main's message for a wrong call, so both show the same synopsis.
std::string UsageLine(const VerbHelp& v) { return std::string("Aufruf: kwt-cli ") + v.synopsis + "\n"; }

// Joins up to four parts with a blank line between them: usage line, summary, details and the
// common exit codes. The last two depend on the entry.
std::string VerbText(const VerbHelp& v) {
  // The overview's line as a sentence.
  std::string summary = v.summary;
  // The umlaut needs its own case because it takes two bytes in UTF-8, both of which are replaced:
  // "überträgt" becomes "Überträgt". The range test below handles a to z alone, so a summary
  // starting with another umlaut would stay in lower case.
  if (summary.rfind("ü", 0) == 0) summary.replace(0, 2, "Ü");
  else if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z') summary[0] = char(summary[0] - 'a' + 'A');
  // UsageLine already ends its line, so the extra line break makes the blank line before the
  // summary.
  std::string s = UsageLine(v) + "\n" + summary + ".\n";
  // Without this test, empty details, as for "reindex", would leave a second blank line before the
  // exit codes.
  if (*v.details) s += std::string("\n") + v.details;
  const std::string details = v.details;
  // Details that mention "Rückgabewert" are taken to list their exit codes in full. So "dump",
  // which also knows 3, keeps its own list, while "pack" gets the common one. Using that word in
  // details for anything else would drop the common list from the help.
  if (details.find("Rückgabewert") == std::string::npos) s += std::string("\n") + kCommon;
  return s;
}

}  // namespace kwt::cli
