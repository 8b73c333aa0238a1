// The grid's rich-text reader: a table of documents with their plain texts,
// and the same documents (where both read text alike) through a second
// converter, unrtf.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <string>

#include "engine/text/codepage.h"
#include "grid/rtf_reader.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// Feeds small documents to RtfToPlainText and checks the plain text each must give, along with the
// flag that tells whether the input was taken as RTF. Cases() is the shared table: the first test
// runs every row, while the last runs just the rows marked for unrtf and compares the reader with
// what Unrtf() gets from the external program in a temporary folder. A further test uses very
// deep, very long and cut-off input. The comparison is skipped where unrtf is not installed.
struct RtfCase {
  const char* what;
  std::string document;
  std::string text;  // UTF-8, lines separated by "\n"
  bool unrtf;        // unrtf reads it alike
  // Handed to the reader with the document. The row that sets 850 is not RTF: its bytes 0x84 0x94
  // are ä and ö in that code page, so plain input is decoded with this value.
  int codepage = 1252;
};

// Leaves the outermost group open, so a document built on it has to bring the closing brace
// itself; one without it is a truncated document. The font names in the table must not turn up in
// the text.
const std::string kHead = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman Times;}}\r\n";

std::vector<RtfCase> Cases() {
  return {
      {"Absätze", kHead + "\\pard eins\\par zwei\\par\r\ndrei}", "eins\nzwei\ndrei", true},
      {"leere Absätze", kHead + "eins\\par\\par drei\\par}", "eins\n\ndrei\n", true},
      {"Zeilenumbruch", kHead + "oben\\line unten}", "oben\nunten", true},
      {"Zeilenenden im Quelltext zählen nicht", kHead + "ein\r\nWort\nganz}", "einWortganz", true},
      {"Tabulator", kHead + "a\\tab b\tc}", "a\tb\tc", false},
      {"Hex-Zeichen in 1252", kHead + "Gr\\'fc\\'dfe \\'e9t\\'e9}", "Grüße été", true},
      // unrtf reads 0x80 as Latin-1 and shows no euro sign.
      {"Euro in 1252", kHead + "\\'80}", "€", false},
      {"Formatierung", kHead + "{\\b fett} und {\\i\\ul kursiv}\\b0  normal}", "fett und kursiv normal", true},
      {"maskierte Zeichen", kHead + "\\{a\\}\\\\b}", "{a}\\b", false},
      {"Farb- und Formatvorlagen",
       kHead + "{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}{\\s1 heading 1;}}Text}", "Text", true},
      {"Dokumentinformation", kHead + "{\\info{\\title Titel}{\\author Autor}}Inhalt}", "Inhalt", true},
      {"Bild", kHead + "vor {\\pict\\wmetafile8\\picw10\\pich10 0102abcdef}nach}", "vor nach", true},
      {"Stern-Gruppe", kHead + "{\\*\\generator Riched20 10.0;}{\\*\\unbekannt {geschachtelt}}sichtbar}", "sichtbar", true},
      {"Unicode mit Ersatz", kHead + "\\uc1 Euro \\u8364? und \\u-4064?x}", "Euro € und \xEF\x80\xA0x", false},
      {"Unicode ohne Ersatz", kHead + "\\uc0 \\u937\\u945 !}", "Ωα!", false},
      {"Unicode mit zwei Ersatzzeichen", kHead + "{\\uc2 \\u8212\\'97\\'97}-}", "—-", false},
      {"Ersatz als Hex-Zeichen", kHead + "\\u228\\'e4x}", "äx", false},
      {"Ersatzpaar", kHead + "\\uc1\\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80", false},
      {"Code-Seite des Dokuments", "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", "Привет", false},
      {"Code-Seite der Schrift",
       "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}\\f0 \\'e4 {\\f1 \\'e4}\\'e4}",
       "ä дä", false},
      {"Zweibyte-Code-Seite", "{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\f0 \\'d6\\'d0\\'ce\\'c4}", "中文", false},
      {"Feld: Ergebnis statt Anweisung",
       kHead + "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt Verweis}}}", "Verweis", true},
      {"Kopf- und Fußzeile", kHead + "{\\header Kopf}{\\footer Fuß}Mitte}", "Mitte", false},
      {"Sonderzeichen", kHead + "\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~}", "—–•‘’“”\xC2\xA0", false},
      {"Binärdaten", kHead + "a{\\*\\blob \\bin4 }}}}b}z}", "az", false},
      {"abgeschnitten", kHead + "halb {\\b fe", "halb fe", false},
      {"kaputte Escapes", kHead + "x\\'zq\\'4y\\}", "xzqy}", false},
      {"Text nach dem Dokument", kHead + "drin}draußen", "drin", false},
      {"keine RTF", "Nur Text\r\nzweite", "Nur Text\r\nzweite", false},
      {"keine RTF in 850", "\x84\x94", "äö", false, 850},
      // Written in capitals, as some older programs do: the marker and the
      // words in any letter case.
      {"Großbuchstaben", "{\\RTF1\\ANSI{\\FONTTBL{\\F0 Arial;}}\\F0 Gr\\'FC\\'DFe\\PAR Zeile 2}", "Grüße\nZeile 2",
       false},
      {"gemischte Schreibung", "{\\Rtf1\\Ansi\\Ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\Line x}", "Привет\nx", false},
      {"nur beinahe RTF", "{\\RT1 x}", "{\\RT1 x}", false},
  };
}

TEST(RtfReader, DocumentsAndTheirPlainTexts) {
  for (const RtfCase& c : Cases()) {
    const RtfPlainText r = RtfToPlainText(c.document, c.codepage);
    EXPECT_EQ(r.text, c.text) << c.what;
    std::string marker = c.document.substr(0, 5);
    // tolower is undefined for negative values, and bytes such as 0x84 are negative where char is
    // signed.
    for (char& ch : marker) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // Five characters decide, in any letter case: "{\RT1" becomes "{\rt1" and must be reported as
    // plain text.
    EXPECT_EQ(r.rtf, marker == "{\\rtf") << c.what;
  }
}

TEST(RtfReader, DeepNestingAndLongInputEndWithoutFailing) {
  // A reader that recursed once per group could run out of stack here. The last brace closes the
  // group opened by kHead.
  std::string deep = kHead + std::string(100000, '{') + "tief" + std::string(100000, '}') + "}";
  EXPECT_EQ(RtfToPlainText(deep).text, "tief");
  std::string words = kHead;
  // Each round adds two control words and one letter. The space only ends \b0, so 20000 rounds
  // give 20000 characters.
  for (int i = 0; i < 20000; ++i) words += "\\b\\b0 w";
  words += "}";
  EXPECT_EQ(RtfToPlainText(words).text.size(), 20000u);
  // A control word with an absurd parameter, a \bin past the end.
  EXPECT_EQ(RtfToPlainText(kHead + "\\u99999999999? a\\bin999999999").text, "\xEF\xBF\xBF a");
}

// unrtf's text output for `document`: the body after its separator line,
// without its comments, in UTF-8.
std::string Unrtf(const TempDir& dir, const std::string& document) {
  // Written once per folder: the test passes the same one for each document, so later calls find
  // it and replace only doc.rtf.
  const auto conf = dir / "kwt.conf";
  if (!std::filesystem::exists(conf)) {
    // unrtf's text tags, with comments marked so that they can be cut out.
    std::string tags = ReadFile("/usr/share/unrtf/text.conf");
    const std::string from = "comment_begin\n\t### \ncomment_end\n\t\n";
    const size_t at = tags.find(from);
    // The replacement needs this block character for character. If it differs, the returned note
    // makes the comparison fail visibly.
    if (at == std::string::npos) return "(text.conf unbekannt)";
    tags.replace(at, from.size(), "comment_begin\n\t<<\ncomment_end\n\t>>\n");
    WriteFile(conf, tags);
  }
  WriteFile(dir / "doc.rtf", document);
  // -P names the folder that holds kwt.conf and -t selects that file by its name.
  const std::string cmd = "cd '" + dir.path().string() + "' && unrtf --nopict -P '" + dir.path().string() +
                          "' -t kwt doc.rtf 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  const std::string sep = "-----------------\n";
  const size_t body = out.find(sep);
  if (body == std::string::npos) return "(keine Ausgabe: " + out + ")";
  out = out.substr(body + sep.size());
  // Cuts from a "<" to the next ">>", the marks set in kwt.conf, plus one line end. A ">" inside a
  // comment would stop the match.
  out = std::regex_replace(out, std::regex("<[^>]*>>\n?"), "");
  return Codepage::Get(1252)->ToUtf8(out);
}

std::string TrimLineEnds(const std::string& s) {
  // Inner blank lines survive, trailing ones do not: "eins\n\ndrei\n" becomes "eins\n\ndrei".
  std::string r = std::regex_replace(s, std::regex("[ ]+\n"), "\n");
  while (!r.empty() && (r.back() == '\n' || r.back() == ' ')) r.pop_back();
  return r;
}

TEST(RtfReader, ReadsLikeUnrtf) {
  if (std::system("command -v unrtf >/dev/null 2>&1") != 0) GTEST_SKIP() << "unrtf fehlt (scripts/install-deps.sh)";
  TempDir dir;
  int compared = 0;
  for (const RtfCase& c : Cases()) {
    if (!c.unrtf) continue;
    ++compared;
    EXPECT_EQ(TrimLineEnds(RtfToPlainText(c.document).text), TrimLineEnds(Unrtf(dir, c.document))) << c.what;
  }
  // Guards against a table whose flags were cleared, which would pass without comparing anything.
  // Eleven rows carry the flag.
  EXPECT_GE(compared, 10);
}

}  // namespace
}  // namespace kwt::test
