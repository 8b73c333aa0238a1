#include "engine/text/collation.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "engine/errors.h"
#include "engine/text/codepage.h"
#include "engine/text/collation_tables.h"

// What the orders are made of, and where each rule comes from.
//
// Real tables (../shared/fixtures/real, checked by tests/engine/test_collation.cpp,
// which finds no inversion in any keyed table, primary index or secondary
// index under the collators below):
//  * BDESDD.XG3 (ANSIINTL, case-sensitive): CodProfesor < CodProfProhibicionTipo,
//    NomProfesor < NomProfProhibicionTipo, Codigo < CodMateProhibicionTipo,
//    Color < ColProfProhibicionTipo, Valor < ValProfProhibicionTipo. In byte
//    order 'P' (0x50) would come first; so letters compare with their case
//    folded before anything else.
//  * BDESDD.XG3: Hora < Horario, Materia < MateriaProhibicion < MateriaProhibicionTipo:
//    a value comes before its extensions.
//  * BDESDD.XG3: UNITS1 < UNITS2; BDESDD.XG2/XG0/XG1 and X05 mix Alpha with
//    Long and Short parts: numbers compare by their encoded bytes.
//  * TypSammlung.DB (ANSIINTL, key Alpha + Number): 'AAA Irgendein Text' <
//    'Erste Zeile' < 'Fünfter Datensatz' < 'Null-Werte' < 'Zweite Zeile'.
//  * country.db (intl850): 'El Salvador' < 'Guyana', 'United States of
//    America' < 'Uruguay'; CUSTOMER.X06 (ANSII850): Los Gatos < Santa Cruz <
//    Scotts Valley < Soquel; SERVER.DB (ANSII850): 'G' '/MAILLIST.HTM' <
//    'G' '/SRCHLIST.HTM' < 'P' '/NEWCUST'; HERCULES.DB (ANSII850): 'HERC_BODY'
//    < 'HTML_FOOTER' < 'HTML_HEADER1' < 'HTML_HEADER2'.
//  * Every keyed table and X file under ascii and DBWINUS0 (ZIPCODES.DB with
//    43185 records, zakazky.XG0, CARIKRT.XG0-3, Player.XG0 ...) is in plain
//    byte order of the padded field. Test.DB (DBWINUS0): 'Kkkkkk' < 'blank'
//    is the one pair among them that a case-folding order would invert.
//  * Case-insensitive X files hold upper-cased values (ZProtocol.XG0:
//    'LAST TEST SEQUENCE'; zakazky.XG0); CARIKRT.XG1 keeps Ý Ö Ç Ü Ð of
//    values that are upper case already. No sample shows the upper-casing of
//    a lower-case non-ASCII letter.
// The samples never put an accent, an umlaut, a case-only difference or a
// space/punctuation character against a letter at the deciding position, so
// the weights (collation_tables.cpp) could not come from them alone. They
// follow the weight tables of the Paradox-compatible language drivers that
// Borland published with the InterBase sources (IPL; drivers "Paradox ANSI
// INTL" = ANSIINTL, "ansii850" = ANSII850, Paradox 'intl' cp437, "Borland ENU
// Latin-1" = BLLT1US0), restated in our own notation and in Unicode, together
// with their level-by-level comparison. What they say, in short:
//  * control characters, space, punctuation, digits and '@' keep their code
//    order and come before the letters; [ \ ] ^ _ ` { | } ~ come after 'Z';
//  * a letter's accents and its case are one level below the letter; lower
//    case comes before upper case ("deJesus" < "Dejesus", "meier" < "Meier");
//  * ä ö ü count as a+e, o+e, u+e and ß as s+s on the letter level, so
//    "Mueller" and "Müller" differ only in the accent level ("Mueller" <
//    "Müller") and "Müller" < "Muller" (e before l); "äpfel" < "Apfel";
//  * in intl/ANSIINTL å, Å, æ, Æ are letters of their own after z (å Å
//    between 'Z' and '[', æ Æ after DEL); in intl850/ANSII850 they, ª and º
//    are variants of a and o;
//  * everything else (currency signs, box drawing, symbols, and the letters
//    a description does not name) follows in the byte order of the table's
//    code page;
//  * intl on cp437 and ANSIINTL on cp1252 are one order: the published cp437
//    table ranks every letter cp437 has exactly as the cp1252 table does
//    (and, like it, the other characters by byte), so the description below
//    is applied to both through Unicode (likewise intl850 and ANSII850);
//  * the upper-casing of intl/ANSIINTL drops the accent of à á â è é ê ë ì í
//    î ï ò ó ô ù ú û ý ÿ (é -> E) and keeps it for ã ä å æ ç ð ñ õ ö ø ü þ;
//    intl850, ANSII850 and BLLT1US0 keep every accent; all map ÿ to Y and
//    leave ß alone;
//  * BLLT1US0 is not byte order: its letters a-z/A-Z compare case-folded
//    with lower case first, everything else by code.
// Values equal on every level are ordered by their bytes, so that the order
// is total and equal only for equal values.
//
// The other drivers of the samples and of the format notes, from the same
// published tables (details next to each description in collation_tables.cpp):
//  * turk (cp857): the Paradox Windows Turkish table (cp1254) applied through
//    Unicode, as intl is to ANSIINTL; FIRMA.DB is keyed under it (on an
//    auto-increment field only, so no sample decides an Alpha pair);
//  * cyrr (cp866), nordan40 (cp865), swedfin (cp437): the Paradox DOS tables
//    of those names;
//  * DB437DE0 (cp437), DB850DE0 (cp850): the dBASE German DOS tables, with
//    case as a third level;
//  * china (cp936): byte order of the stored bytes. The published drivers have
//    weight tables for single-byte code pages only (none for a Chinese one),
//    and GENERAL.DB, the one sample, is keyed on a Long field: no sample
//    orders two Alpha values under 'china'. Byte order is what a double-byte
//    code page gives without a table, and it keeps the two bytes of a
//    character together (lead bytes 0x81-0xFE sort after ASCII). Upper-casing
//    changes a-z only, never a byte of a two-byte character.
// Still refused (kUnknownSortOrder): DBWINWE0 and nordan, for which no table
// was published and no keyed sample exists (the published Nordic table is
// the later 'nordan40'), and BLLT1DE0, whose published table makes most
// punctuation ignorable and reverses the accent level - rules this comparer
// does not have.
//
// Not determined: trailing blanks (taken as ordinary characters); the
// upper-casing of non-ASCII letters under the byte orders (ASCII and
// Latin-1/Greek/Cyrillic letters are upper-cased, ÿ -> Y as in the Borland
// tables); the DOS intl850 order of cp850 characters that cp1252 lacks (ı and
// the box characters: taken as symbols in byte order), likewise the cp857
// characters of 'turk' that cp1254 lacks.

namespace kwt {

namespace {

// ------------------------------------------------------------------ Unicode

constexpr char32_t kNone = 0xFFFFFFFF;

// Decodes the UTF-8 at `pos` (valid input from Codepage::ToUtf8 or our own
// literals). Returns kNone at the end or on a malformed sequence.
char32_t NextCodePoint(std::string_view s, size_t& pos) {
  if (pos >= s.size()) return kNone;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(pos);
  int len = 1;
  char32_t cp = c;
  if (c >= 0xF0) {
    len = 4, cp = c & 0x07;
  } else if (c >= 0xE0) {
    len = 3, cp = c & 0x0F;
  } else if (c >= 0xC0) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0x80) {
    ++pos;
    return kNone;
  }
  if (s.size() - pos < size_t(len)) {
    pos = s.size();
    return kNone;
  }
  for (int i = 1; i < len; ++i) cp = (cp << 6) | (byte(pos + size_t(i)) & 0x3F);
  pos += size_t(len);
  return cp;
}

// The character of every byte of a single-byte code page (kNone where a byte
// does not stand for exactly one character) and the byte of every character.
struct ByteChars {
  std::array<char32_t, 256> chars{};
  std::unordered_map<char32_t, int> bytes;

  explicit ByteChars(const Codepage& cp) {
    for (int b = 0; b < 256; ++b) {
      const std::string u = cp.ToUtf8(std::string(1, char(b)));
      size_t pos = 0;
      const char32_t c = NextCodePoint(u, pos);
      chars[size_t(b)] = (pos == u.size()) ? c : kNone;
      if (chars[size_t(b)] != kNone) bytes.emplace(chars[size_t(b)], b);
    }
  }
  int ByteOf(char32_t c) const {
    const auto it = bytes.find(c);
    return it == bytes.end() ? -1 : it->second;
  }
};

// Upper case of a letter under the byte orders: ASCII, Latin-1 (ÿ -> Y, as
// in the Borland code-page tables; ß stays), basic Greek and Cyrillic.
char32_t PlainUpper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return U'Y';
  if (c == 0x3C2) return 0x3A3;                          // final sigma
  if (c >= 0x3B1 && c <= 0x3C9) return c - 0x20;         // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;         // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;         // Cyrillic ѐ..џ
  return c;
}

// ------------------------------------------------------ order descriptions

using collation::Order;
using collation::Step;

const Order* FindOrder(const std::string& name) {
  for (const Order& o : collation::DictionaryOrders())
    for (const char* n : o.names)
      if (n && name == n) return &o;
  return nullptr;
}

bool IsByteOrder(const std::string& name) {
  for (const char* n : collation::ByteOrderNames())
    if (name == n) return true;
  return false;
}

std::string OrderLabel(const std::string& name, uint8_t code) {
  if (!name.empty()) return "'" + name + "'";
  static const char* hex = "0123456789ABCDEF";
  return std::string("Nr. 0x") + hex[code >> 4] + hex[code & 15];
}

[[noreturn]] void Unknown(const std::string& name, uint8_t code, int codepage) {
  RaiseEngine(dbierr::kUnknownSortOrder,
              "Sortierfolge " + OrderLabel(name, code) + " (Codepage " + std::to_string(codepage) +
                  "): die Reihenfolge ihrer Zeichen ist nicht nachgebildet");
}

std::string Hex(char32_t c) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 15];
  return out;
}

size_t ValueLength(const uint8_t* p, size_t width) {
  if (width == 0) return 0;
  const void* nul = std::memchr(p, 0, width);
  return nul ? size_t(static_cast<const uint8_t*>(nul) - p) : width;
}

bool IsDbcsLead(uint8_t b) { return b >= 0x81 && b <= 0xFE; }

}  // namespace

// ---------------------------------------------------------------- building

struct CollatorBuilder {
  static std::shared_ptr<KeyCollator> Bytes(const std::string& name, int codepage) {
    auto c = std::shared_ptr<KeyCollator>(new KeyCollator());
    c->name_ = name;
    c->byteOrder_ = true;
    for (int b = 0; b < 256; ++b) c->upper_[size_t(b)] = uint8_t(b);
    for (int b = 'a'; b <= 'z'; ++b) c->upper_[size_t(b)] = uint8_t(b - 0x20);
    std::shared_ptr<const Codepage> cp;
    try {
      cp = Codepage::Get(codepage);
    } catch (const EDBEngineError&) {
      return c;  // the order needs no code page; upper-casing stays ASCII
    }
    if (!cp->SingleByte()) {
      c->dbcs_ = true;
      return c;
    }
    const ByteChars bc(*cp);
    for (int b = 0x80; b < 256; ++b) {
      const char32_t ch = bc.chars[size_t(b)];
      if (ch == kNone) continue;
      const int up = bc.ByteOf(PlainUpper(ch));
      if (up >= 0) c->upper_[size_t(b)] = uint8_t(up);
    }
    return c;
  }

  static std::shared_ptr<KeyCollator> Dictionary(const Order& order, const std::string& name,
                                                 uint8_t code, int codepage) {
    const auto cp = Codepage::Get(codepage);
    if (!cp->SingleByte()) Unknown(name, code, codepage);
    const ByteChars bc(*cp);

    struct Assigned {
      uint16_t primary;
      uint8_t secondary;
      uint8_t tertiary;
      char32_t expand;
    };
    std::unordered_map<char32_t, Assigned> weights;
    const auto assign = [&](char32_t ch, Assigned a) {
      // A character named twice is a mistake in the description.
      if (!weights.emplace(ch, a).second)
        throw std::logic_error("Sortierfolge " + name + ": Zeichen U+" + Hex(ch) + " doppelt beschrieben");
    };
    uint16_t next = 1;
    int rest = -1;  // first primary of the characters not named
    for (const Step& s : order.steps) {
      switch (s.kind) {
        case Step::Kind::Range:
          for (char32_t ch = s.from; ch <= s.to; ++ch) assign(ch, {next++, 0, 0, kNone});
          continue;
        case Step::Kind::Chars: {
          const std::string_view text = s.text;
          for (size_t pos = 0; pos < text.size();) assign(NextCodePoint(text, pos), {next++, 0, 0, kNone});
          continue;
        }
        case Step::Kind::Rest:
          rest = next;
          next = uint16_t(next + 256);
          continue;
        case Step::Kind::Letter:
          break;
      }
      const uint16_t primary = next++;
      const std::string_view text = s.text;
      uint8_t secondary = 0, tertiary = 0;
      size_t pos = 0;
      while (pos < text.size()) {
        const char32_t ch = NextCodePoint(text, pos);
        char32_t expand = kNone;
        if (pos < text.size() && text[pos] == '+') {
          ++pos;
          expand = NextCodePoint(text, pos);
        }
        assign(ch, {primary, secondary, tertiary, expand});
        if (pos >= text.size()) break;
        const char sep = text[pos++];
        if (sep == ' ') {
          ++secondary;
          tertiary = 0;
        } else if (sep == '/') {
          ++tertiary;
        }  // '=': same weights
      }
    }
    if (rest < 0) rest = next;  // not named: after everything named

    auto c = std::shared_ptr<KeyCollator>(new KeyCollator());
    c->name_ = name;
    c->byteOrder_ = false;
    for (int b = 0; b < 256; ++b) {
      KeyCollator::Weight& w = c->weights_[size_t(b)];
      const char32_t ch = bc.chars[size_t(b)];
      const auto it = ch == kNone ? weights.end() : weights.find(ch);
      if (it == weights.end()) {
        // Not named by the description: in byte order where Rest() stands.
        w.primary = uint16_t(rest + b);
        continue;
      }
      w.primary = it->second.primary;
      w.secondary = it->second.secondary;
      w.tertiary = it->second.tertiary;
      if (it->second.expand != kNone) w.expand = int16_t(bc.ByteOf(it->second.expand));
    }
    // The second letter of an expansion never expands itself.
    for (KeyCollator::Weight& w : c->weights_)
      if (w.expand >= 0 && c->weights_[size_t(w.expand)].expand >= 0) w.expand = -1;

    for (int b = 0; b < 256; ++b) c->upper_[size_t(b)] = uint8_t(b);
    for (int b = 'a'; b <= 'z'; ++b) c->upper_[size_t(b)] = uint8_t(b - 0x20);
    const std::string_view pairs = order.upper;
    size_t pos = 0;
    while (pos < pairs.size()) {
      const char32_t lower = NextCodePoint(pairs, pos);
      const char32_t upper = NextCodePoint(pairs, pos);
      if (pos < pairs.size()) ++pos;  // the blank between pairs
      const int lb = bc.ByteOf(lower), ub = bc.ByteOf(upper);
      if (lb >= 0 && ub >= 0) c->upper_[size_t(lb)] = uint8_t(ub);
    }
    return c;
  }
};

std::shared_ptr<const KeyCollator> KeyCollator::For(const LanguageDriver& driver, int codepage) {
  std::string name = driver.name;
  if (name.empty())
    if (auto known = DriverByCode(driver.code)) name = known->name;

  static std::mutex mutex;
  static std::map<std::pair<std::string, int>, std::shared_ptr<const KeyCollator>> cache;
  const auto key = std::make_pair(name, codepage);
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }

  std::shared_ptr<const KeyCollator> made;
  if (const Order* order = FindOrder(name))
    made = CollatorBuilder::Dictionary(*order, name, driver.code, codepage);
  else if (IsByteOrder(name) || (!name.empty() && driver.collation == Collation::Bytes))
    made = CollatorBuilder::Bytes(name, codepage);
  else
    Unknown(name, driver.code, codepage);

  std::lock_guard<std::mutex> lock(mutex);
  return cache.emplace(key, std::move(made)).first->second;
}

// --------------------------------------------------------------- comparing

int KeyCollator::Compare(const uint8_t* a, size_t na, const uint8_t* b, size_t nb,
                         bool upper) const {
  const uint8_t* map = upper ? upper_.data() : nullptr;
  const auto at = [map](const uint8_t* s, size_t i) -> uint8_t { return map ? map[s[i]] : s[i]; };
  const auto byBytes = [&]() {
    const size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t x = at(a, i), y = at(b, i);
      if (x != y) return x < y ? -1 : 1;
    }
    return na < nb ? -1 : (na > nb ? 1 : 0);
  };
  if (byteOrder_) return byBytes();

  // Walk both values weight by weight: the first difference of the letter
  // level decides at once; a longer run of letters wins next; then the first
  // difference of the accent level, of the case level, and whether a value
  // had a double letter (ä) where the other had two (ae).
  struct Cursor {
    const uint8_t* s;
    size_t n;
    size_t i = 0;
    int pending = -1;
  };
  struct Item {
    const Weight* w;
    bool firstOfTwo;
  };
  const auto next = [&](Cursor& c, Item& item) {
    if (c.pending >= 0) {
      item = {&weights_[size_t(c.pending)], false};
      c.pending = -1;
      return true;
    }
    if (c.i >= c.n) return false;
    const Weight& w = weights_[at(c.s, c.i++)];
    item = {&w, w.expand >= 0};
    if (w.expand >= 0) c.pending = w.expand;
    return true;
  };

  Cursor ca{a, na, 0, -1}, cb{b, nb, 0, -1};
  int secondary = 0, tertiary = 0, split = 0;
  for (;;) {
    Item x{}, y{};
    const bool hx = next(ca, x), hy = next(cb, y);
    if (!hx || !hy) {
      if (hx) return 1;
      if (hy) return -1;
      break;
    }
    if (x.w->primary != y.w->primary) return x.w->primary < y.w->primary ? -1 : 1;
    if (x.w->secondary != y.w->secondary) {
      if (!secondary) secondary = x.w->secondary < y.w->secondary ? -1 : 1;
    } else if (x.w->tertiary != y.w->tertiary) {
      if (!tertiary) tertiary = x.w->tertiary < y.w->tertiary ? -1 : 1;
    } else if (x.firstOfTwo != y.firstOfTwo) {
      if (!split) split = x.firstOfTwo ? 1 : -1;
    }
  }
  if (secondary) return secondary;
  if (tertiary) return tertiary;
  if (split) return split;
  return byBytes();
}

int KeyCollator::CompareAlpha(std::string_view a, std::string_view b) const {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  return Compare(pa, ValueLength(pa, a.size()), pb, ValueLength(pb, b.size()), false);
}

std::string KeyCollator::Upper(std::string_view bytes) const {
  std::string out(bytes);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<uint8_t>(out[i]);
    if (dbcs_ && IsDbcsLead(b) && i + 1 < out.size()) {
      ++i;  // a two-byte character: both bytes stay
      continue;
    }
    out[i] = char(upper_[b]);
  }
  return out;
}

int KeyCollator::CompareField(const uint8_t* a, const uint8_t* b, size_t width, bool caseInsensitive) const {
  const size_t na = ValueLength(a, width), nb = ValueLength(b, width);
  if (caseInsensitive && dbcs_) {
    const std::string ua = Upper({reinterpret_cast<const char*>(a), na});
    const std::string ub = Upper({reinterpret_cast<const char*>(b), nb});
    return Compare(reinterpret_cast<const uint8_t*>(ua.data()), na, reinterpret_cast<const uint8_t*>(ub.data()), nb,
                   false);
  }
  return Compare(a, na, b, nb, caseInsensitive);
}

}  // namespace kwt
