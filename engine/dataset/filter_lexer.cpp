/*
 * Cuts a filter text into tokens in one pass from left to right and words the messages for
 * rejected expressions. The loop in Run skips blanks, chooses the token kind by the first
 * character and consumes the rest of the token. i_ counts bytes and pos_ counts characters; both
 * advance only in Take, which keeps them in step. An unclosed quote or bracket raises at once
 * through RejectFilter, while a stray character becomes an Invalid token that is left to the
 * caller.
 */
#include "engine/dataset/filter_lexer.h"

#include <cstdint>

#include "engine/errors.h"

namespace kwt {

namespace {

// Bytes from 0x80 up count as letters, so a name with umlauts in UTF-8 needs no brackets. The
// parameter must be unsigned for that test to work.
bool NameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool NamePart(unsigned char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '#' || c == '$'; }
bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }

// 'text' (built by appending: GCC 12 warns wrongly about "..." + string here).
std::string Quote(const std::string& text) { return std::string("'").append(text).append("'"); }

// `kw` must be in upper case, because only `a` is folded, and only its ASCII letters.
bool SameWord(std::string_view a, const char* kw) {
  size_t i = 0;
  for (; kw[i]; ++i) {
    if (i >= a.size()) return false;
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != kw[i]) return false;
  }
  // Refuses a longer word that merely begins with the keyword: "NOTE" stops at i = 3 of 4 and is
  // no NOT.
  return i == a.size();
}

// Called for bare words only, so [Null] in brackets remains a field name.
FilterKeyword KeywordOf(std::string_view w) {
  static const struct {
    const char* word;
    FilterKeyword kw;
  } kWords[] = {{"AND", FilterKeyword::And},   {"OR", FilterKeyword::Or},     {"NOT", FilterKeyword::Not},
                {"IS", FilterKeyword::Is},     {"NULL", FilterKeyword::Null}, {"TRUE", FilterKeyword::True},
                {"FALSE", FilterKeyword::False}};
  for (const auto& k : kWords)
    if (SameWord(w, k.word)) return k.kw;
  return FilterKeyword::None;
}

class Lexer {
 public:
  // Keeps a view, not a copy: the text must outlive the Lexer.
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<FilterToken> Run() {
    std::vector<FilterToken> out;
    for (;;) {
      SkipBlanks();
      FilterToken t;
      // Read after the blanks, so the End token of "a" with two trailing blanks gets position 4.
      t.pos = pos_;
      if (i_ >= s_.size()) {
        // Pushed even for empty text, so the list is never empty and its last token is always End.
        out.push_back(t);
        return out;
      }
      const unsigned char c = Peek();
      if (NameStart(c)) {
        t.kind = FilterTok::Name;
        while (i_ < s_.size() && NamePart(Peek())) t.text += Take();
        t.keyword = KeywordOf(t.text);
      } else if (c == '[') {
        Take();
        t.kind = FilterTok::Quoted;
        for (;;) {
          // Must come before Peek, which reads s_[i_] unchecked. The position reported is where
          // the text ends, not where the bracket opened.
          if (i_ >= s_.size()) RejectFilter(pos_, "die schließende Klammer ']' des Feldnamens", "Ende des Ausdrucks");
          if (Peek() == ']') break;
          t.text += Take();
        }
        Take();
      } else if (c == '"' || c == '\'') {
        Take();
        t.kind = c == '"' ? FilterTok::Quoted : FilterTok::String;
        for (;;) {
          if (i_ >= s_.size())
            RejectFilter(pos_, c == '"' ? "das schließende '\"' des Feldnamens" : "das schließende Hochkomma (') der Zeichenkette",
                         "Ende des Ausdrucks");
          // A quote followed by the same quote is content, otherwise it closes the token. In ''''
          // the first opens, the next two give one quote and the fourth closes.
          if (Peek() == c) {
            Take();
            if (i_ < s_.size() && Peek() == c) {
              t.text += Take();
              continue;
            }
            break;
          }
          t.text += Take();
        }
      } else if (Digit(c) || (c == '.' && i_ + 1 < s_.size() && Digit(static_cast<unsigned char>(s_[i_ + 1])))) {
        // Either side of the point may lack digits: ".5" takes none in the first loop, and "5."
        // takes none after the point.
        t.kind = FilterTok::Number;
        while (i_ < s_.size() && Digit(Peek())) t.text += Take();
        if (i_ < s_.size() && Peek() == '.') {
          t.text += Take();
          while (i_ < s_.size() && Digit(Peek())) t.text += Take();
        }
        if (i_ < s_.size() && (Peek() == 'e' || Peek() == 'E')) {
          // Looks ahead with k and consumes nothing until a digit is certain. "1E" thus leaves the
          // E in place, and the check below rejects it as a word run into the number.
          size_t k = i_ + 1;
          if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
          if (k < s_.size() && Digit(static_cast<unsigned char>(s_[k]))) {
            while (i_ < k) t.text += Take();
            while (i_ < s_.size() && Digit(Peek())) t.text += Take();
          }
        }
        // "12abc": the number ends where a name would begin.
        if (i_ < s_.size() && NamePart(Peek())) {
          FilterToken bad;
          // Kept before the loop moves pos_, so "12abc" is reported at position 3, where the word
          // begins; reading on to its end lets the message show all of 'abc'.
          bad.pos = pos_;
          std::string word;
          while (i_ < s_.size() && NamePart(Peek())) word += Take();
          RejectFilter(bad.pos, std::string("ein Leerzeichen oder Operator nach der Zahl ").append(t.text), Quote(word));
        }
      } else {
        Take();
        switch (c) {
          case '=': t.kind = FilterTok::Eq; break;
          case '(': t.kind = FilterTok::LParen; break;
          case ')': t.kind = FilterTok::RParen; break;
          case '-': t.kind = FilterTok::Minus; break;
          case '+': t.kind = FilterTok::Plus; break;
          // Takes the longest operator, but only without a gap: "<=" is one token, "< =" is two.
          case '<':
            t.kind = FilterTok::Lt;
            if (i_ < s_.size() && Peek() == '>') {
              Take();
              t.kind = FilterTok::Ne;
            } else if (i_ < s_.size() && Peek() == '=') {
              Take();
              t.kind = FilterTok::Le;
            }
            break;
          case '>':
            t.kind = FilterTok::Gt;
            if (i_ < s_.size() && Peek() == '=') {
              Take();
              t.kind = FilterTok::Ge;
            }
            break;
          default:
            t.kind = FilterTok::Invalid;
            // A control character is shown by its number because it cannot be printed. Bytes from
            // 0x80 up do not get here, as they start names, so one byte is a whole character.
            t.text = c < 0x20 || c == 0x7F ? std::string("das Steuerzeichen ").append(std::to_string(int(c)))
                                           : Quote(std::string(1, char(c)));
        }
      }
      out.push_back(std::move(t));
    }
  }

 private:
  // Needs i_ < s_.size(); callers test that first.
  unsigned char Peek() const { return static_cast<unsigned char>(s_[i_]); }
  // Takes one character: a whole UTF-8 sequence counts as one position.
  std::string Take() {
    const size_t start = i_++;
    // A lead byte takes its continuation bytes along: "ü" is C3 BC, two bytes but one position. A
    // continuation byte without a lead counts as one position by itself.
    if (static_cast<unsigned char>(s_[start]) >= 0xC0)
      while (i_ < s_.size() && (static_cast<unsigned char>(s_[i_]) & 0xC0) == 0x80) ++i_;
    ++pos_;
    return std::string(s_.substr(start, i_ - start));
  }
  void SkipBlanks() {
    while (i_ < s_.size()) {
      const unsigned char c = Peek();
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') break;
      Take();
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  int pos_ = 1;
};

}  // namespace

std::vector<FilterToken> LexFilter(std::string_view text) { return Lexer(text).Run(); }

void RejectFilter(int pos, const std::string& expected, const std::string& found) {
  std::string m = "Ungültiger Filterausdruck: an Position ";
  m.append(std::to_string(pos)).append(" wird ").append(expected).append(" erwartet");
  // An empty `found` omits this part, for rejections where no single token is to blame, such as
  // too deep nesting.
  if (!found.empty()) m.append(", gefunden: ").append(found);
  throw EDBEngineError(dbierr::kInvalidParam, m);
}

std::string DescribeToken(const FilterToken& t) {
  switch (t.kind) {
    case FilterTok::End: return "Ende des Ausdrucks";
    case FilterTok::Name:
    case FilterTok::String: return Quote(t.text);
    // Names in double quotes are shown in brackets too, since the token does not record which form
    // was used.
    case FilterTok::Quoted: return std::string("[").append(t.text).append("]");
    case FilterTok::Number: return t.text;
    case FilterTok::Eq: return "'='";
    case FilterTok::Ne: return "'<>'";
    case FilterTok::Lt: return "'<'";
    case FilterTok::Gt: return "'>'";
    case FilterTok::Le: return "'<='";
    case FilterTok::Ge: return "'>='";
    case FilterTok::LParen: return "'('";
    case FilterTok::RParen: return "')'";
    case FilterTok::Minus: return "'-'";
    case FilterTok::Plus: return "'+'";
    // The lexer has already put this text into display form, so quoting it again would double the
    // quotes.
    case FilterTok::Invalid: return t.text;
  }
  return {};
}

}  // namespace kwt
