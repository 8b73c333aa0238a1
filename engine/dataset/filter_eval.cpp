/*
 * Compiles a parsed filter tree into a flat array of nodes tied to byte offsets, then tests raw
 * records against it. The constructor picks the collator and runs Bind once; Bind resolves field
 * names, converts each constant into the form its field is compared in and raises if it does not
 * fit. Matches then starts Eval at node 0 for each record and needs neither names nor constant
 * text. Numeric, date, time and logical constants become a double, Alpha constants become bytes,
 * and the collator serves only ordered Alpha comparisons.
 */
#include "engine/dataset/filter_eval.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/bytes.h"
#include "engine/dataset/filter_lexer.h"
#include "engine/dataset/table_storage.h"
#include "engine/errors.h"
#include "engine/text/case_fold.h"
#include "engine/text/collation.h"
#include "engine/text/text_format.h"

namespace kwt {

// Kind tells how the stored bytes are read, so field types can share one: Date and Time become
// Int4, Timestamp becomes Float8. And, Or and Not use only the child range; the other kinds use
// offset, width, type and op.
struct FilterCondition::Node {
  enum class Kind : uint8_t { And, Or, Not, IsNull, NotNull, Int2, Int4, Float8, Bcd, Logical, Alpha, AlphaPrefix };
  Kind kind = Kind::And;
  FilterOp op = FilterOp::Eq;
  int offset = 0;
  int width = 0;
  PxType type = PxType::Alpha;
  // Half-open range in kids_, not in nodes_, where a child's own descendants lie between it and
  // its next sibling.
  int kidsBegin = 0, kidsEnd = 0;
  double c = 0;       // numbers, moments, logical (0 or 1)
  std::string bytes;  // Alpha: the constant in the table's code page
  // A copy of the whole descriptor, because DecodeField needs more than offset and width.
  FieldDesc desc;     // Bcd
};

namespace {

bool AllZero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Whether field `f` of `rec` is blank, from its bytes alone.
bool Blank(PxType type, int width, const uint8_t* p) {
  switch (type) {
    case PxType::Alpha:
    case PxType::Logical: return width <= 0 || p[0] == 0;
    // A clear 0x40 bit in the first byte marks a blank BCD field.
    case PxType::Bcd: return !(p[0] & 0x40);
    case PxType::Memo:
    case PxType::Blob:
    case PxType::FmtMemo:
    case PxType::Ole:
    case PxType::Graphic:
      // The check comes first because the next line would otherwise read in front of a field too
      // narrow for the trailer.
      if (width < kBlobTrailer) return true;
      return getLE32(p + width - kBlobTrailer + 4) == 0;
    // All zero bytes mean blank. A stored number 0 does not collide with that, since its top bit
    // is set: a Short 0 is 80 00.
    default: return AllZero(p, width);
  }
}

template <class T>
bool Compare(FilterOp op, T a, T b) {
  switch (op) {
    case FilterOp::Eq: return a == b;
    case FilterOp::Ne: return a != b;
    case FilterOp::Lt: return a < b;
    case FilterOp::Gt: return a > b;
    case FilterOp::Le: return a <= b;
    case FilterOp::Ge: return a >= b;
  }
  return false;
}

// Turns a three-way result into an answer by comparing it with 0: for Lt, cmp -1 gives -1 < 0, so
// true.
bool ByOrder(FilterOp op, int cmp) { return Compare(op, cmp, 0); }

const char* TypeWord(PxType t) {
  switch (t) {
    case PxType::Alpha: return "Alpha";
    case PxType::Date: return "Datum";
    case PxType::Short: return "Short";
    case PxType::Long: return "Long Integer";
    case PxType::Currency: return "Währung";
    case PxType::Number: return "Zahl";
    case PxType::Logical: return "Logisch";
    case PxType::Memo: return "Memo";
    case PxType::Blob: return "Binär";
    case PxType::FmtMemo: return "Formatiertes Memo";
    case PxType::Ole: return "OLE";
    case PxType::Graphic: return "Grafik";
    case PxType::Time: return "Zeit";
    case PxType::Timestamp: return "Zeitstempel";
    case PxType::AutoInc: return "Zähler";
    case PxType::Bcd: return "BCD";
    case PxType::Bytes: return "Bytes";
  }
  return "?";
}

// Ends in a blank so that callers can append what they expect, as in "für das Feld 'Nr' (Short)
// eine Zahl".
std::string FieldWord(const std::string& name, PxType t) {
  return "für das Feld '" + name + "' (" + TypeWord(t) + ") ";
}

// The number of a constant written with a point ("-12.5", "1E3").
double NumberOf(const FilterConstant& c, const std::string& field, PxType t) {
  const char* s = c.text.c_str();
  char* end = nullptr;
  const double d = std::strtod(s, &end);
  // Refuses text that yields no number, text with a rest after the number, and values too large
  // for a double: "1E999" becomes infinity and is rejected.
  if (end == s || *end != '\0' || !std::isfinite(d))
    RejectFilter(c.pos, FieldWord(field, t) + "eine Zahl", "'" + c.text + "'");
  return d;
}

}  // namespace

FilterCondition::FilterCondition(const FilterNode& expr, const TableStorage& table, const std::vector<std::string>& names) {
  try {
    collator_ = KeyCollator::For(table.Driver(), table.CodepageNumber());
    // Dropping a byte-order collator leaves one sign for byte order, a null collator_, which Eval
    // tests.
    if (collator_->ByteOrder()) collator_.reset();
  } catch (const EDBEngineError&) {
    collator_.reset();  // an order the engine does not know: byte order
  }
  // nodes_ is still empty here, so the root gets index 0, where Matches starts.
  Bind(expr, table, names);
}

// Defined here because Node is incomplete in the header and destroying the vector needs the full
// type.
FilterCondition::~FilterCondition() = default;

// Returns the index of the node made for `e`. Example: (a OR b) AND c gives nodes And 0, Or 1, a
// 2, b 3, c 4 and kids_ 2, 3, 1, 4; Or holds the range 0 to 2, And the range 2 to 4.
int FilterCondition::Bind(const FilterNode& e, const TableStorage& table, const std::vector<std::string>& names) {
  const int self = int(nodes_.size());
  // The slot is taken before the children are bound, so a parent precedes its descendants.
  nodes_.emplace_back();
  if (e.kind == FilterNode::Kind::And || e.kind == FilterNode::Kind::Or || e.kind == FilterNode::Kind::Not) {
    // Collected locally because the recursive calls append their own children to kids_; writing
    // there directly would break up this node's range.
    std::vector<int> kids;
    for (const auto& c : e.children) kids.push_back(Bind(*c, table, names));
    // Taken only after the recursion, which may reallocate nodes_ and leave an earlier reference
    // dangling.
    Node& n = nodes_[size_t(self)];
    n.kind = e.kind == FilterNode::Kind::And ? Node::Kind::And : e.kind == FilterNode::Kind::Or ? Node::Kind::Or : Node::Kind::Not;
    n.kidsBegin = int(kids_.size());
    kids_.insert(kids_.end(), kids.begin(), kids.end());
    n.kidsEnd = int(kids_.size());
    return self;
  }
  int index = -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (EqualFolded(names[i], e.field)) {
      index = int(i);
      break;
    }
  // The second test keeps the index valid when `names` is longer than the table's field list.
  if (index < 0 || size_t(index) >= table.Fields().size())
    RejectFilter(e.fieldPos, "ein Feld der Tabelle", "'" + e.field + "' (kein solches Feld)");
  const FieldDesc& f = table.Fields()[size_t(index)];
  Node n;
  n.offset = f.offset;
  n.width = f.width;
  n.type = f.type;
  n.op = e.op;
  const std::string& name = names[size_t(index)];
  // Handled before the switch on the type, so that a NULL test also works for fields that cannot
  // be compared.
  if (e.kind == FilterNode::Kind::IsNull || e.kind == FilterNode::Kind::IsNotNull) {
    n.kind = e.kind == FilterNode::Kind::IsNull ? Node::Kind::IsNull : Node::Kind::NotNull;
    nodes_[size_t(self)] = std::move(n);
    return self;
  }
  const FilterConstant& c = e.value;
  // Does not return, since RejectFilter throws; code after a call to it can rely on a fitting
  // constant.
  const auto expect = [&](const std::string& what) {
    RejectFilter(c.pos, FieldWord(name, f.type) + what,
                 c.kind == FilterConstant::Kind::String ? "'" + c.text + "'"
                 : c.kind == FilterConstant::Kind::Number ? c.text
                 : c.b                                   ? "TRUE"
                                                         : "FALSE");
  };
  // A moment written as text in the engine's formats.
  const auto moment = [&](const char* what, auto parse) -> double {
    if (c.kind != FilterConstant::Kind::String) expect(what);
    // The parser's own error is dropped so that the message names the position in the filter and
    // the expected format instead.
    try {
      return double(parse(c.text));
    } catch (const EDBEngineError&) {
    }
    expect(what);
    return 0;
  };
  switch (f.type) {
    case PxType::Alpha: {
      if (c.kind != FilterConstant::Kind::String) expect("eine Zeichenkette in Hochkommas");
      std::string text = c.text;
      // With < or > and their kin the star stays an ordinary character. A lone '*' leaves an empty
      // prefix, which every non-blank value begins with.
      const bool prefix = (n.op == FilterOp::Eq || n.op == FilterOp::Ne) && !text.empty() && text.back() == '*';
      if (prefix) text.pop_back();
      if (text.empty() && !prefix) {
        // '' is NULL: = '' is IS NULL, <> '' IS NOT NULL; ordered, blank is out.
        if (n.op == FilterOp::Eq || n.op == FilterOp::Ne) {
          n.kind = n.op == FilterOp::Eq ? Node::Kind::IsNull : Node::Kind::NotNull;
          break;
        }
      }
      try {
        // Eval compares raw record bytes, so the constant must be in the same code page;
        // converting here does it once instead of per record.
        n.bytes = table.Cp().FromUtf8(text);
      } catch (const EDBEngineError&) {
        expect("ein Text aus Zeichen der Codepage der Tabelle");
      }
      n.kind = prefix ? Node::Kind::AlphaPrefix : Node::Kind::Alpha;
      break;
    }
    case PxType::Short:
    case PxType::Long:
    case PxType::AutoInc:
    case PxType::Number:
    case PxType::Currency:
    case PxType::Bcd:
      if (c.kind != FilterConstant::Kind::Number) expect("eine Zahl (mit Punkt als Dezimaltrennzeichen)");
      // A double holds every 32-bit integer exactly, so integer fields lose nothing, and a
      // constant with a fraction works too: 12 < 12.5 holds for a Long.
      n.c = NumberOf(c, name, f.type);
      n.kind = f.type == PxType::Short                                  ? Node::Kind::Int2
               : f.type == PxType::Long || f.type == PxType::AutoInc    ? Node::Kind::Int4
               : f.type == PxType::Bcd                                  ? Node::Kind::Bcd
                                                                        : Node::Kind::Float8;
      if (n.kind == Node::Kind::Bcd) n.desc = f;
      break;
    case PxType::Date:
      n.c = moment("ein Datum in Hochkommas, z. B. '24.12.1999'", [](const std::string& s) { return ParseDate(s); });
      n.kind = Node::Kind::Int4;
      break;
    case PxType::Time:
      n.c = moment("eine Uhrzeit in Hochkommas, z. B. '13:05:00'", [](const std::string& s) { return ParseTime(s); });
      n.kind = Node::Kind::Int4;
      break;
    case PxType::Timestamp:
      n.c = moment("Datum und Uhrzeit in Hochkommas, z. B. '24.12.1999 13:05:00'",
                   [](const std::string& s) { return ParseTimestamp(s); });
      n.kind = Node::Kind::Float8;
      break;
    case PxType::Logical:
      if (c.kind != FilterConstant::Kind::Bool) expect("TRUE oder FALSE");
      n.c = c.b ? 1 : 0;
      n.kind = Node::Kind::Logical;
      break;
    // Raises, so a node left at its default kind And is not stored for such a field.
    default: expect("IS NULL oder IS NOT NULL (dieses Feld lässt sich nicht vergleichen)");
  }
  nodes_[size_t(self)] = std::move(n);
  return self;
}

bool FilterCondition::Eval(int index, const uint8_t* rec) const {
  const Node& n = nodes_[size_t(index)];
  const uint8_t* p = rec + n.offset;
  switch (n.kind) {
    case Node::Kind::And:
      // Stops at the first child that decides the result; the Or case does the same.
      for (int k = n.kidsBegin; k < n.kidsEnd; ++k)
        if (!Eval(kids_[size_t(k)], rec)) return false;
      return true;
    case Node::Kind::Or:
      for (int k = n.kidsBegin; k < n.kidsEnd; ++k)
        if (Eval(kids_[size_t(k)], rec)) return true;
      return false;
    case Node::Kind::Not: return !Eval(kids_[size_t(n.kidsBegin)], rec);
    case Node::Kind::IsNull: return Blank(n.type, n.width, p);
    case Node::Kind::NotNull: return !Blank(n.type, n.width, p);
    case Node::Kind::Int2: {
      const uint16_t u = uint16_t(p[0] << 8 | p[1]);
      if (u == 0) return n.op == FilterOp::Ne;
      // The sign bit is stored flipped, in big-endian order: 80 05 becomes 0005, which is 5, and
      // 7F FF becomes FFFF, which is -1.
      return Compare(n.op, double(int16_t(u ^ 0x8000u)), n.c);
    }
    case Node::Kind::Int4: {
      const uint32_t u = getBE32(p);
      if (u == 0) return n.op == FilterOp::Ne;
      return Compare(n.op, double(int32_t(u ^ 0x8000'0000u)), n.c);
    }
    case Node::Kind::Float8: {
      uint64_t u = getBE64(p);
      if (u == 0) return n.op == FilterOp::Ne;
      // Non-negative numbers are stored with the top bit set, negative ones with all bits
      // inverted. 1.0 is stored as BF F0 and zeros, and clearing the top bit gives 3F F0; -1.0 is
      // stored as 40 0F FF and so on, and inverting gives BF F0.
      u = (u >> 63) ? u & ~(uint64_t(1) << 63) : ~u;
      double d;
      std::memcpy(&d, &u, sizeof d);
      return Compare(n.op, d, n.c);
    }
    case Node::Kind::Bcd: {
      // Takes the record rather than `p`, as the descriptor carries the offset. This is the one
      // case that builds a Value per record.
      const Value v = DecodeField(n.desc, rec);
      if (v.IsNull()) return n.op == FilterOp::Ne;
      return Compare(n.op, std::strtod(v.s.c_str(), nullptr), n.c);
    }
    case Node::Kind::Logical:
      if (p[0] == 0) return n.op == FilterOp::Ne;
      // 0x80 is FALSE; any other non-zero byte counts as TRUE.
      return Compare(n.op, p[0] != 0x80 ? 1.0 : 0.0, n.c);
    case Node::Kind::Alpha:
    case Node::Kind::AlphaPrefix: {
      // The value ends at the first zero byte, or at the field width when it fills the field.
      const size_t len = size_t(std::find(p, p + n.width, uint8_t(0)) - p);
      if (len == 0) return n.op == FilterOp::Ne;
      const std::string_view v(reinterpret_cast<const char*>(p), len);
      if (n.kind == Node::Kind::AlphaPrefix) {
        const bool begins = v.size() >= n.bytes.size() && v.compare(0, n.bytes.size(), n.bytes) == 0;
        return n.op == FilterOp::Eq ? begins : !begins;
      }
      // Decided on bytes before the collator is asked, so texts that the sort order ranks alike
      // can still be unequal here.
      if (n.op == FilterOp::Eq) return v == n.bytes;
      if (n.op == FilterOp::Ne) return v != n.bytes;
      // Without a collator, string_view compares bytes as unsigned, so 0xE4 comes after 'z'.
      const int cmp = collator_ ? collator_->CompareAlpha(v, n.bytes) : v.compare(n.bytes);
      return ByOrder(n.op, cmp);
    }
  }
  return false;
}

}  // namespace kwt
