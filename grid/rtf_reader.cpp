#include "grid/rtf_reader.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/text/codepage.h"

namespace kwt {

namespace {

// Groups nested deeper than this are read as part of their parent.
constexpr size_t kMaxDepth = 4096;

// Only Text lets characters reach the output; a FontTable group is read just for font numbers and
// their code pages.
enum class Dest : uint8_t { Text, Skip, FontTable };

// A new group starts with a copy of its parent's state, apart from the fields Run resets, and the
// copy is dropped when the group closes.
struct GroupState {
  Dest dest = Dest::Text;
  int codepage = 0;  // of the current font; 0: the document's
  int ucSkip = 1;    // characters that stand in for a \uN
  int fontDef = -1;  // font table: the font being defined
  bool starred = false;  // the group began with \*
  bool first = true;     // no control word read in this group yet
};

// Code page of a font's character set (\fcharsetN); 0 when the document's
// code page applies.
int CharsetCodepage(int charset) {
  switch (charset) {
    case 0: return 1252;
    case 77: return 0;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
  }
}

// Expects the word in lower case. Word asks this only while the group has had no control word, so
// the same name further on hides nothing.
bool SkippedDestination(std::string_view w) {
  static constexpr std::string_view kSkipped[] = {
      "author",   "bkmkend",  "bkmkstart", "buptim",   "colorschememapping", "colortbl", "comment",
      "company",  "creatim",  "datastore", "docvar",   "doccomm",  "falt",   "fldinst",  "filetbl",
      "footer",   "footerf",  "footerl",   "footerr",  "footnote", "ftncn",  "ftnsep",   "ftnsepc",
      "generator", "header",  "headerf",   "headerl",  "headerr",  "info",   "keywords", "latentstyles",
      "listoverridetable", "listtable", "listtext", "mmathpr", "nonshppict", "object", "operator",
      "pgdsctbl", "pict",     "pn",        "pntext",   "pntxta",   "pntxtb", "printim",  "private",
      "revtbl",   "revtim",   "rsidtbl",   "shpinst",  "sp",       "stylesheet", "subject", "tc",
      "template", "themedata", "title",    "userprops", "xe",      "xmlnstbl", "wgrffmtfilter",
  };
  return std::find(std::begin(kSkipped), std::end(kSkipped), w) != std::end(kSkipped);
}

class Reader {
 public:
  Reader(std::string_view doc, int defaultCodepage) : doc_(doc), docCodepage_(Usable(defaultCodepage, 1252)) {}

  std::string Run() {
    // This bottom state lies outside the document's braces. Reading stops when the stack is back
    // to it, so Top() always finds an entry.
    stack_.push_back(GroupState{});
    size_t i = 0;
    // The opening brace of the document.
    while (i < doc_.size() && doc_[i] != '{') ++i;
    while (i < doc_.size()) {
      const char c = doc_[i];
      if (c == '{') {
        ++i;
        Flush();
        skipChars_ = 0;
        // Too deep a group is only counted, and closing braces use up that count first, so the
        // braces still pair. With the bottom state on the stack, the 4096th nested group is the
        // first to be counted.
        if (stack_.size() >= kMaxDepth) {
          ++overflow_;
        } else {
          GroupState g = stack_.back();
          g.starred = false;
          g.first = true;
          // A group inside the font table has to name its own font; a character set given before
          // its \f is ignored instead of changing the enclosing font.
          if (g.dest == Dest::FontTable) g.fontDef = -1;
          stack_.push_back(g);
        }
      } else if (c == '}') {
        ++i;
        Flush();
        skipChars_ = 0;
        if (overflow_ > 0) {
          --overflow_;
        } else {
          stack_.pop_back();
          if (stack_.size() <= 1) break;  // the document's group is closed
        }
      } else if (c == '\\') {
        i = ControlWord(i + 1);
      } else if (c == '\r' || c == '\n' || c == '\0') {
        // Raw line breaks are no text in RTF; lines end through \par and similar words.
        ++i;
      } else {
        ++i;
        if (c == '\t')
          Char(U'\t');
        else
          Byte(uint8_t(c));
      }
    }
    // Needed for a document cut off before its last brace, where bytes may still be waiting.
    Flush();
    return std::move(out_);
  }

 private:
  GroupState& Top() { return stack_.back(); }

  // Tries a code page before it is stored: a number for which Get throws gives way to the
  // fallback.
  static int Usable(int cp, int fallback) {
    try {
      Codepage::Get(cp);
      return cp;
    } catch (...) {
      return fallback;
    }
  }

  int CurrentCodepage() const {
    const int cp = stack_.back().codepage;
    return cp != 0 ? cp : docCodepage_;
  }

  // A byte of text in the current code page.
  void Byte(uint8_t b) {
    if (Consumed()) return;
    if (Top().dest != Dest::Text) return;
    const int cp = CurrentCodepage();
    if (!pending_.empty() && pendingCp_ != cp) Flush();
    pendingCp_ = cp;
    pending_.push_back(char(b));
  }

  // A character given as a code point.
  void Char(char32_t u) {
    if (Top().dest != Dest::Text) return;
    // Waiting bytes come before this character in the text. If there are any, Flush also forgets a
    // high surrogate, because text between the two halves breaks the pair.
    Flush();
    if (u >= 0xD800 && u < 0xDC00) {
      highSurrogate_ = u;
      return;
    }
    if (u >= 0xDC00 && u < 0xE000) {
      if (highSurrogate_ == 0) return;
      u = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (u - 0xDC00);
    }
    highSurrogate_ = 0;
    AppendUtf8(out_, u);
  }

  // Whether a character read now stands in for the \uN before it.
  bool Consumed() {
    if (skipChars_ > 0) {
      --skipChars_;
      return true;
    }
    return false;
  }

  // Converts the bytes as one string so that a double-byte character stays whole: \'82\'a0 in code
  // page 932 is one character, not two. If the conversion throws, the bytes are read as 1252.
  void Flush() {
    if (pending_.empty()) return;
    highSurrogate_ = 0;
    try {
      out_ += Codepage::Get(pendingCp_)->ToUtf8(pending_);
    } catch (...) {
      out_ += Codepage::Get(1252)->ToUtf8(pending_);
    }
    pending_.clear();
  }

  // For example, 0x2014 becomes E2 80 94. Lone surrogates and values above 0x10FFFF are written as
  // U+FFFD.
  static void AppendUtf8(std::string& s, char32_t u) {
    if (u < 0x80) {
      s += char(u);
    } else if (u < 0x800) {
      s += char(0xC0 | (u >> 6));
      s += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
      s += char(0xE0 | (u >> 12));
      s += char(0x80 | ((u >> 6) & 0x3F));
      s += char(0x80 | (u & 0x3F));
    } else if (u < 0x110000) {
      s += char(0xF0 | (u >> 18));
      s += char(0x80 | ((u >> 12) & 0x3F));
      s += char(0x80 | ((u >> 6) & 0x3F));
      s += char(0x80 | (u & 0x3F));
    } else {
      AppendUtf8(s, 0xFFFD);
    }
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  static bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // Reads the control word or symbol after a backslash at `i`; returns the
  // position after it.
  size_t ControlWord(size_t i) {
    if (i >= doc_.size()) return i;
    const char c = doc_[i];
    if (!Letter(c)) {
      ++i;
      switch (c) {
        case '\'': {
          // Two hex digits; a broken escape is dropped.
          const int hi = i < doc_.size() ? HexValue(doc_[i]) : -1;
          const int lo = i + 1 < doc_.size() ? HexValue(doc_[i + 1]) : -1;
          if (hi >= 0 && lo >= 0) {
            i += 2;
            // \'e4 gives 14 * 16 + 4 = 228, a byte whose meaning depends on the current code page.
            Byte(uint8_t(hi * 16 + lo));
          } else if (hi >= 0) {
            i += 1;
          }
          break;
        }
        case '\\': case '{': case '}':
          Byte(uint8_t(c));
          break;
        case '~':
          if (!Consumed()) Char(0x00A0);
          break;
        case '_':
          if (!Consumed()) Char(0x2011);
          break;
        case '*':
          Top().starred = true;
          // Skips the group at once, so text that follows without a control word is hidden too.
          // Word still turns the group into a font table if its first word is fonttbl.
          if (Top().first) Top().dest = Dest::Skip;
          break;
        case '\r': case '\n':
          if (!Consumed()) Char(U'\n');
          break;
        default:  // \- \: \| and unknown symbols
          Consumed();
          break;
      }
      return i;
    }
    const size_t start = i;
    bool upper = false;
    // The limit keeps the word within `lowered`; further letters are read as ordinary text.
    while (i < doc_.size() && Letter(doc_[i]) && i - start < 32) {
      upper = upper || (doc_[i] >= 'A' && doc_[i] <= 'Z');
      ++i;
    }
    // Control words in capitals ({\RTF1\ANSI ... \PAR}, as some older
    // programs write them) are taken as the words they spell.
    char lowered[32];
    std::string_view word = doc_.substr(start, i - start);
    if (upper) {
      for (size_t k = 0; k < word.size(); ++k)
        lowered[k] = word[k] >= 'A' && word[k] <= 'Z' ? char(word[k] - 'A' + 'a') : word[k];
      word = std::string_view(lowered, word.size());
    }
    bool hasParam = false;
    bool negative = false;
    long param = 0;
    // A minus sign belongs to the word only when a digit follows; otherwise it stays in the text.
    if (i < doc_.size() && doc_[i] == '-' && i + 1 < doc_.size() && Digit(doc_[i + 1])) {
      negative = true;
      ++i;
    }
    while (i < doc_.size() && Digit(doc_[i])) {
      hasParam = true;
      // Further digits are passed over once the value has nine, so it stays at or below 999999999
      // and fits an int.
      if (param < 100000000) param = param * 10 + (doc_[i] - '0');
      ++i;
    }
    if (negative) param = -param;
    if (i < doc_.size() && doc_[i] == ' ') ++i;  // the delimiting blank belongs to the word
    if (word == "bin") {
      // Binary data follows; it is skipped whatever the group.
      const size_t n = hasParam && param > 0 ? size_t(param) : 0;
      // Braces and backslashes among the data must not be read as RTF. A count larger than the
      // rest of the document stops at its end.
      i = std::min(doc_.size(), i + n);
      Consumed();
      Top().first = false;
      return i;
    }
    Word(word, hasParam, int(param));
    // Cleared only after Word has looked at it, since a group's first word decides whether it is
    // skipped.
    Top().first = false;
    return i;
  }

  // The order of the tests matters: destinations come first, then the font table and skipped
  // groups return, so document settings, fonts and characters are taken only from groups whose
  // text is shown.
  void Word(std::string_view w, bool hasParam, int param) {
    GroupState& g = Top();
    if (g.first && (SkippedDestination(w) || g.starred)) {
      if (w == "fonttbl") {
        g.dest = Dest::FontTable;
        return;
      }
      g.dest = Dest::Skip;
      return;
    }
    if (w == "fonttbl") {
      g.dest = Dest::FontTable;
      return;
    }
    if (g.dest == Dest::FontTable) {
      if (w == "f" && hasParam) {
        g.fontDef = param;
        // Makes the font known with the document's code page, but keeps one already recorded for
        // that number.
        fonts_.try_emplace(param, 0);
      } else if ((w == "fcharset" || w == "cpg") && hasParam && g.fontDef >= 0) {
        const int cp = w == "cpg" ? param : CharsetCodepage(param);
        // {\f1\fcharset204 ...} records 1251 for font 1, and a later \f1 in the text switches its
        // group to that page. An unusable page is stored as 0.
        if (cp != 0) fonts_[g.fontDef] = Usable(cp, 0);
      }
      return;
    }
    if (g.dest == Dest::Skip) return;
    // Document-wide settings.
    if (w == "ansicpg" && hasParam) {
      docCodepage_ = Usable(param, docCodepage_);
      return;
    }
    if (w == "ansi") { docCodepage_ = 1252; return; }
    if (w == "pc") { docCodepage_ = Usable(437, docCodepage_); return; }
    if (w == "pca") { docCodepage_ = Usable(850, docCodepage_); return; }
    if (w == "f" && hasParam) {
      auto it = fonts_.find(param);
      g.codepage = it != fonts_.end() ? it->second : 0;
      return;
    }
    if (w == "uc" && hasParam) {
      g.ucSkip = std::max(0, param);
      return;
    }
    if (w == "u" && hasParam) {
      if (Consumed()) return;
      const int v = param < 0 ? param + 65536 : param;
      Char(char32_t(std::clamp(v, 0, 0xFFFF)));
      skipChars_ = g.ucSkip;
      return;
    }
    // Words that stand for characters.
    char32_t ch = 0;
    if (w == "par" || w == "line" || w == "row" || w == "sect" || w == "page") ch = U'\n';
    else if (w == "tab" || w == "cell" || w == "nestcell") ch = U'\t';
    else if (w == "emdash") ch = 0x2014;
    else if (w == "endash") ch = 0x2013;
    else if (w == "bullet") ch = 0x2022;
    else if (w == "lquote") ch = 0x2018;
    else if (w == "rquote") ch = 0x2019;
    else if (w == "ldblquote") ch = 0x201C;
    else if (w == "rdblquote") ch = 0x201D;
    else if (w == "emspace") ch = 0x2003;
    else if (w == "enspace") ch = 0x2002;
    else if (w == "qmspace") ch = 0x2005;
    if (Consumed()) return;
    if (ch != 0) Char(ch);
  }

  // Not owned: the document's bytes must stay alive until Run returns.
  std::string_view doc_;
  int docCodepage_;
  std::vector<GroupState> stack_;
  size_t overflow_ = 0;
  std::map<int, int> fonts_;  // font number -> code page (0: the document's)
  std::string out_;
  std::string pending_;  // bytes of text in pendingCp_, not yet converted
  int pendingCp_ = 1252;
  int skipChars_ = 0;
  char32_t highSurrogate_ = 0;
};

bool StartsAsRtf(std::string_view doc) {
  size_t i = 0;
  while (i < doc.size() && (doc[i] == ' ' || doc[i] == '\t' || doc[i] == '\r' || doc[i] == '\n')) ++i;
  // The marker in any letter case.
  static const char kMarker[] = "{\\rtf";
  // i is at most the size, so the subtraction cannot wrap round.
  if (doc.size() - i < 5) return false;
  for (size_t k = 0; k < 5; ++k) {
    char c = doc[i + k];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kMarker[k]) return false;
  }
  return true;
}

}  // namespace

RtfPlainText RtfToPlainText(std::string_view document, int defaultCodepage) {
  RtfPlainText r;
  if (!StartsAsRtf(document)) {
    std::string bytes(document);
    try {
      r.text = Codepage::Get(defaultCodepage)->ToUtf8(bytes);
    } catch (...) {
      r.text = Codepage::Get(1252)->ToUtf8(bytes);
    }
    return r;
  }
  r.rtf = true;
  r.text = Reader(document, defaultCodepage).Run();
  return r;
}

}  // namespace kwt
