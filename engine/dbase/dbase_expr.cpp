/*
 * Turns the text of an index expression into a tree of typed nodes and evaluates that tree against
 * raw record bytes. Parsing descends from the loosest binding to the tightest, from Or down to
 * Primary, and settles types, argument counts and Char widths while it builds the nodes. The
 * evaluator relies on these checks: it takes operands by position without testing them again, so a
 * new operation needs its rules in the parser as well as its case in Eval. The tree owns copies of
 * what it needs from text and header, so evaluation takes nothing but the record and its number.
 */
#include "engine/dbase/dbase_expr.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/ascii.h"
#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbf_field_codec.h"
#include "engine/text/codepage.h"
#include "engine/text/utf8.h"

namespace kwt::dbase {

using Type = Expr::Type;
using Result = Expr::Result;

// One operation of the tree. The parser fixes type and width; width counts for Char nodes only and
// stays 0 for the others.
struct Expr::Node {
  enum class Op {
    Field, Str, Num, Logic, Concat, ConcatTrim, Add, Sub, Mul, Div, Neg, Cmp, And, Or, Not,
    Upper, Lower, Dtos, StrFn, Substr, Left, Right, Trim, Ltrim, Alltrim, Iif, Descend, Val, Recno, Deleted,
    Year, Month, Day, Abs
  };
  Op op = Op::Str;
  Type type = Type::Char;
  int width = 0;
  std::string cmp;       // Cmp: the operator
  Result lit;            // literals
  DbfHeader field;       // Field: a header with this one field (offset kept)
  std::array<uint8_t, 256> upper{}, lower{};  // Upper / Lower: byte maps
  int a1 = 0, a2 = 0;    // constant arguments (STR len/dec, SUBSTR start/len, LEFT/RIGHT n)
  bool a2Given = false;
  std::vector<std::unique_ptr<Node>> kids;
};

namespace {

using Node = Expr::Node;
using Op = Node::Op;

// Holds a view of the text and a reference to the header, so both must outlive it. p_ is the one
// reading position the methods share; a parse method returns a finished subtree and leaves p_
// behind what it consumed.
class Parser {
 public:
  Parser(std::string_view text, const DbfHeader& h, int cp) : t_(text), h_(h), cp_(cp) {}

  std::unique_ptr<Node> Run() {
    auto n = Or();
    Skip();
    // The grammar stops quietly at the first character it cannot use, so leftover text has to be
    // refused here: in NAME) the field is parsed and the bracket remains.
    if (p_ != t_.size()) Syntax("unerwartetes Zeichen '" + std::string(1, t_[p_]) + "'");
    return n;
  }
  // Set while parsing, so DELETED() counts even in an IIF branch that no record takes.
  bool usesDeleted = false;

 private:
  [[noreturn]] void Unsupported(const std::string& what) {
    Fail(dbierr::kNotSupported, {}, "Der Indexausdruck »" + std::string(t_) + "« wird nicht ausgewertet: " + what + ".");
  }
  // Callers rely on this not returning: after a failed check they would go on to index missing
  // arguments or use operands of the wrong type.
  [[noreturn]] void Syntax(const std::string& what) {
    Fail(dbierr::kInvalidParam, {}, "Der Indexausdruck »" + std::string(t_) + "« ist fehlerhaft: " + what + ".");
  }
  void Skip() {
    while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
  }
  // Ignores case by raising the text only, so tok itself has to be in capitals. On failure p_ has
  // moved past blanks and no further, which lets callers try one token after another.
  bool Eat(std::string_view tok) {
    Skip();
    if (t_.size() - p_ < tok.size()) return false;
    for (size_t i = 0; i < tok.size(); ++i)
      if (AsciiUpper(t_[p_ + i]) != tok[i]) return false;
    p_ += tok.size();
    return true;
  }
  void Expect(char c) {
    Skip();
    if (p_ >= t_.size() || t_[p_] != c) Syntax(std::string("'") + c + "' erwartet");
    ++p_;
  }
  static std::unique_ptr<Node> Make(Op op, Type type, int width = 0) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->type = type;
    n->width = width;
    return n;
  }
  void Want(const Node& n, Type t, const char* what) {
    if (n.type != t) Syntax(std::string(what) + " erwartet einen anderen Typ");
  }

  // Chains lean left: A .OR. B .OR. C becomes (A .OR. B) .OR. C. The left operand is checked only
  // once an operator follows, because without one this level passes a subtree of whatever type
  // through.
  std::unique_ptr<Node> Or() {
    auto l = And();
    while (Eat(".OR.")) {
      auto n = Make(Op::Or, Type::Logic);
      Want(*l, Type::Logic, ".OR.");
      n->kids.push_back(std::move(l));
      n->kids.push_back(And());
      Want(*n->kids[1], Type::Logic, ".OR.");
      l = std::move(n);
    }
    return l;
  }
  std::unique_ptr<Node> And() {
    auto l = NotE();
    while (Eat(".AND.")) {
      auto n = Make(Op::And, Type::Logic);
      Want(*l, Type::Logic, ".AND.");
      n->kids.push_back(std::move(l));
      n->kids.push_back(NotE());
      Want(*n->kids[1], Type::Logic, ".AND.");
      l = std::move(n);
    }
    return l;
  }
  std::unique_ptr<Node> NotE() {
    Skip();
    // A lone ! negates, while != is not taken here. The ++p_ that ends the condition consumes the
    // ! and is nonzero, so it does not affect the outcome.
    if (Eat(".NOT.") || (p_ < t_.size() && t_[p_] == '!' && (p_ + 1 >= t_.size() || t_[p_ + 1] != '=') && ++p_)) {
      auto n = Make(Op::Not, Type::Logic);
      // Recursing here and not into Primary makes the negation cover a whole comparison: .NOT. A =
      // B means .NOT. (A = B).
      n->kids.push_back(NotE());
      Want(*n->kids[0], Type::Logic, ".NOT.");
      return n;
    }
    return Cmp();
  }
  std::unique_ptr<Node> Cmp() {
    auto l = Add();
    Skip();
    // The two-character operators come first, or <= would be taken as < with a stray = behind it.
    static const char* ops[] = {"==", "<>", "!=", "<=", ">=", "=", "#", "<", ">", "$"};
    for (const char* o : ops) {
      if (t_.compare(p_, std::strlen(o), o) == 0) {
        p_ += std::strlen(o);
        auto n = Make(Op::Cmp, Type::Logic);
        n->cmp = o;
        // This level takes one comparison only, so the second = in A = B = C is left over and
        // refused, unless brackets group the first.
        auto r = Add();
        if (l->type != r->type) Syntax("Vergleich verschiedener Typen");
        if (n->cmp == "$" && l->type != Type::Char) Syntax("$ vergleicht nur Texte");
        n->kids.push_back(std::move(l));
        n->kids.push_back(std::move(r));
        return n;
      }
    }
    return l;
  }
  std::unique_ptr<Node> Add() {
    auto l = Mul();
    for (;;) {
      Skip();
      if (p_ >= t_.size() || (t_[p_] != '+' && t_[p_] != '-')) return l;
      const bool plus = t_[p_++] == '+';
      auto r = Mul();
      std::unique_ptr<Node> n;
      if (l->type == Type::Char && r->type == Type::Char) {
        // Both widths are read before the operands move into the node. Texts of 10 and 5 bytes
        // give 15 for either sign, since - shifts blanks without dropping them.
        n = Make(plus ? Op::Concat : Op::ConcatTrim, Type::Char, l->width + r->width);
      } else if (l->type == Type::Num && r->type == Type::Num) {
        n = Make(plus ? Op::Add : Op::Sub, Type::Num);
      } else if (l->type == Type::Date && r->type == Type::Num) {
        // A date moved by a number of days stays a date; number + date and date + date end in the
        // error below.
        n = Make(plus ? Op::Add : Op::Sub, Type::Date);
      } else if (l->type == Type::Date && r->type == Type::Date && !plus) {
        n = Make(Op::Sub, Type::Num);
      } else {
        Syntax(std::string(plus ? "+" : "-") + " auf unpassende Typen");
      }
      n->kids.push_back(std::move(l));
      n->kids.push_back(std::move(r));
      l = std::move(n);
    }
  }
  std::unique_ptr<Node> Mul() {
    auto l = Unary();
    for (;;) {
      Skip();
      if (p_ >= t_.size() || (t_[p_] != '*' && t_[p_] != '/')) return l;
      const bool mul = t_[p_++] == '*';
      auto n = Make(mul ? Op::Mul : Op::Div, Type::Num);
      Want(*l, Type::Num, mul ? "*" : "/");
      n->kids.push_back(std::move(l));
      n->kids.push_back(Unary());
      Want(*n->kids[1], Type::Num, mul ? "*" : "/");
      l = std::move(n);
    }
  }
  std::unique_ptr<Node> Unary() {
    Skip();
    if (p_ < t_.size() && t_[p_] == '-') {
      ++p_;
      auto n = Make(Op::Neg, Type::Num);
      n->kids.push_back(Unary());
      Want(*n->kids[0], Type::Num, "-");
      return n;
    }
    return Primary();
  }
  // Widths must be known before a record is read, so only a number literal will do, also in
  // brackets, as these leave no node. A signed -1 is a Neg node and is refused. Fractions are cut:
  // 5.9 gives 5.
  int ConstInt(const Node& n) {
    if (n.op != Op::Num) Unsupported("eine Länge, die keine feste Zahl ist");
    return int(n.lit.n);
  }
  std::unique_ptr<Node> Primary() {
    Skip();
    if (p_ >= t_.size()) Syntax("der Ausdruck endet zu früh");
    const char c = t_[p_];
    if (c == '(') {
      ++p_;
      auto n = Or();
      Expect(')');
      return n;
    }
    if (c == '"' || c == '\'' || c == '[') {
      // There is no escape, so the first closing character ends the text. For "AB" at position 0,
      // end is 3 and the width 3 - 0 - 1 = 2.
      const char close = c == '[' ? ']' : c;
      const size_t end = t_.find(close, p_ + 1);
      if (end == std::string_view::npos) Syntax("Text ohne Ende");
      auto n = Make(Op::Str, Type::Char, int(end - p_ - 1));
      n->lit.s = std::string(t_.substr(p_ + 1, end - p_ - 1));
      p_ = end + 1;
      return n;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      // Tried before numbers because both may begin with a dot.
      if (Eat(".T.") || Eat(".F.") || Eat(".Y.") || Eat(".N.")) {
        auto n = Make(Op::Logic, Type::Logic);
        // Eat leaves p_ behind the closing dot, so the letter is two back: after .T. at position
        // 0, p_ is 3 and t_[1] is T.
        const char v = AsciiUpper(t_[p_ - 2]);
        n->lit.b = v == 'T' || v == 'Y';
        return n;
      }
      size_t e = p_;
      while (e < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[e])) || t_[e] == '.')) ++e;
      auto n = Make(Op::Num, Type::Num);
      n->lit.n = std::strtod(std::string(t_.substr(p_, e - p_)).c_str(), nullptr);
      p_ = e;
      return n;
    }
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_')) Syntax("unerwartetes Zeichen '" + std::string(1, c) + "'");
    size_t e = p_;
    while (e < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[e])) || t_[e] == '_')) ++e;
    std::string name = std::string(t_.substr(p_, e - p_));
    p_ = e;
    Skip();
    // The alias is dropped unchecked, as h_ is the only source of fields. Testing both characters
    // leaves the minus in A-B to Add.
    if (t_.compare(p_, 2, "->") == 0) {  // ALIAS->FIELD, FIELD->NAME
      p_ += 2;
      Skip();
      size_t f = p_;
      while (f < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[f])) || t_[f] == '_')) ++f;
      name = std::string(t_.substr(p_, f - p_));
      p_ = f;
      return FieldNode(name);
    }
    // Only a bracket behind the name makes it a function, so a field may be called DAY or LEFT.
    if (p_ < t_.size() && t_[p_] == '(') {
      ++p_;
      std::vector<std::unique_ptr<Node>> args;
      Skip();
      if (p_ < t_.size() && t_[p_] == ')') {
        ++p_;
      } else {
        for (;;) {
          args.push_back(Or());
          Skip();
          if (p_ < t_.size() && t_[p_] == ',') {
            ++p_;
            continue;
          }
          Expect(')');
          break;
        }
      }
      return Function(AsciiUpper(name), std::move(args));
    }
    return FieldNode(name);
  }

  std::unique_ptr<Node> FieldNode(const std::string& name) {
    const int i = h_.FieldIndex(name);
    if (i < 0) Syntax("das Feld " + name + " gibt es nicht");
    const DbfField& f = h_.fields[size_t(i)];
    Type t;
    switch (f.type) {
      case 'C': t = Type::Char; break;
      case 'N': case 'F': case 'I': case '+': case 'O': case 'Y': t = Type::Num; break;
      case 'D': t = Type::Date; break;
      case 'L': t = Type::Logic; break;
      default: Unsupported("das Feld " + name + " (Typ " + std::string(1, f.type) + ")");
    }
    if (f.type == 'B' && h_.flavour == Flavour::VisualFoxPro) t = Type::Num;
    auto n = Make(Op::Field, t, t == Type::Char ? int(f.length) : 0);
    // The node's header lists this field alone, so DecodeValue gets index 0 while the kept offset
    // still points into the full record. The null and var positions become -1 because the null
    // flags column is not in the shortened list.
    n->field = h_;
    n->field.raw.clear();
    n->field.fields = {f};
    n->field.nullFlagsField = -1;
    n->field.fields[0].nullBit = n->field.fields[0].varBit = -1;
    return n;
  }

  void Arity(const std::string& fn, const std::vector<std::unique_ptr<Node>>& a, size_t lo, size_t hi) {
    if (a.size() < lo || a.size() > hi) Syntax(fn + " mit falscher Zahl von Argumenten");
  }

  // Builds the maps at parse time, so evaluation costs one lookup per byte. Bytes from 128 up are
  // refined only for a known single-byte code page; elsewhere a lone byte need not be a character,
  // and the ASCII maps stay.
  void CaseMaps(Node& n) {
    for (int b = 0; b < 256; ++b) {
      n.upper[size_t(b)] = uint8_t(AsciiUpper(char(b)));
      n.lower[size_t(b)] = uint8_t(b < 128 ? std::tolower(b) : b);
    }
    if (cp_ == 0) return;
    std::shared_ptr<const Codepage> cp;
    try {
      cp = Codepage::Get(cp_);
    } catch (const EDBEngineError&) {
      return;
    }
    if (!cp->SingleByte()) return;
    for (int b = 128; b < 256; ++b) {
      const std::string u8 = cp->ToUtf8(std::string(1, char(b)));
      size_t pos = 0;
      char32_t ch;
      if (!DecodeUtf8(u8, pos, ch)) continue;
      // A letter is mapped only if its counterpart is one byte in the same code page; otherwise
      // the entry from the first loop stands. In code page 1252 ä is 0xE4 and Ä is 0xC4, so
      // upper[0xE4] becomes 0xC4. towupper and towlower follow the C locale in force while
      // parsing.
      for (int dir = 0; dir < 2; ++dir) {
        const char32_t m = char32_t(dir == 0 ? std::towupper(wint_t(ch)) : std::towlower(wint_t(ch)));
        if (m == ch) continue;
        std::string back;
        AppendUtf8(back, m);
        if (!cp->CanEncode(back)) continue;
        const std::string enc = cp->FromUtf8(back);
        if (enc.size() == 1) (dir == 0 ? n.upper : n.lower)[size_t(b)] = uint8_t(enc[0]);
      }
    }
  }

  std::unique_ptr<Node> Function(const std::string& fn, std::vector<std::unique_ptr<Node>> a) {
    std::unique_ptr<Node> n;
    // These helpers index the arguments without a bounds test, so Arity has to run before them.
    auto charArg = [&](size_t i) {
      if (a[i]->type != Type::Char) Syntax(fn + " erwartet Text");
    };
    auto numArg = [&](size_t i) {
      if (a[i]->type != Type::Num) Syntax(fn + " erwartet eine Zahl");
    };
    if (fn == "UPPER" || fn == "LOWER") {
      Arity(fn, a, 1, 1);
      charArg(0);
      n = Make(fn == "UPPER" ? Op::Upper : Op::Lower, Type::Char, a[0]->width);
      CaseMaps(*n);
    } else if (fn == "DTOS") {
      Arity(fn, a, 1, 1);
      if (a[0]->type != Type::Date) Syntax("DTOS erwartet ein Datum");
      n = Make(Op::Dtos, Type::Char, 8);
    } else if (fn == "STR") {
      Arity(fn, a, 1, 3);
      numArg(0);
      n = Make(Op::StrFn, Type::Char);
      n->a1 = a.size() > 1 ? ConstInt(*a[1]) : 10;
      n->a2 = a.size() > 2 ? ConstInt(*a[2]) : 0;
      if (n->a1 < 1 || n->a1 > 255 || n->a2 < 0 || n->a2 > 18) Syntax("STR mit unzulässiger Länge");
      n->width = n->a1;
      // The constants now live in a1 and a2; dropping their nodes leaves the operand that Eval
      // reads as kid 0.
      a.resize(1);
    } else if (fn == "SUBSTR") {
      Arity(fn, a, 2, 3);
      charArg(0);
      n = Make(Op::Substr, Type::Char);
      n->a1 = ConstInt(*a[1]);
      n->a2Given = a.size() > 2;
      n->a2 = n->a2Given ? ConstInt(*a[2]) : a[0]->width - n->a1 + 1;
      if (n->a1 < 1 || n->a2 < 0) Syntax("SUBSTR mit unzulässigen Grenzen");
      // With a 10-byte text, SUBSTR(x, 8, 5) has 10 - 8 + 1 = 3 bytes left and gets width 3, not
      // 5. SUBSTR(x, 12, 2) gets 0.
      n->width = std::max(0, std::min(n->a2, a[0]->width - n->a1 + 1));
      a.resize(1);
    } else if (fn == "LEFT" || fn == "RIGHT") {
      Arity(fn, a, 2, 2);
      charArg(0);
      n = Make(fn == "LEFT" ? Op::Left : Op::Right, Type::Char);
      n->a1 = ConstInt(*a[1]);
      if (n->a1 < 0) Syntax(fn + " mit negativer Länge");
      n->width = std::min(n->a1, a[0]->width);
      a.resize(1);
    } else if (fn == "TRIM" || fn == "RTRIM" || fn == "LTRIM" || fn == "ALLTRIM") {
      Arity(fn, a, 1, 1);
      charArg(0);
      n = Make(fn == "LTRIM" ? Op::Ltrim : fn == "ALLTRIM" ? Op::Alltrim : Op::Trim, Type::Char, a[0]->width);
    } else if (fn == "IIF") {
      Arity(fn, a, 3, 3);
      if (a[0]->type != Type::Logic) Syntax("IIF erwartet eine Bedingung");
      if (a[1]->type != a[2]->type) Syntax("IIF mit Zweigen verschiedener Typen");
      // The wider branch sets the width, so keys have one length whichever branch a record takes:
      // 3 and 8 give 8.
      n = Make(Op::Iif, a[1]->type, std::max(a[1]->width, a[2]->width));
    } else if (fn == "DESCEND") {
      Arity(fn, a, 1, 1);
      if (a[0]->type != Type::Char && a[0]->type != Type::Num) Unsupported("DESCEND eines Datums oder Wahrheitswerts");
      n = Make(Op::Descend, a[0]->type, a[0]->width);
    } else if (fn == "VAL") {
      Arity(fn, a, 1, 1);
      charArg(0);
      n = Make(Op::Val, Type::Num);
    } else if (fn == "RECNO") {
      Arity(fn, a, 0, 0);
      n = Make(Op::Recno, Type::Num);
    } else if (fn == "DELETED") {
      Arity(fn, a, 0, 0);
      n = Make(Op::Deleted, Type::Logic);
      usesDeleted = true;
    } else if (fn == "YEAR" || fn == "MONTH" || fn == "DAY") {
      Arity(fn, a, 1, 1);
      if (a[0]->type != Type::Date) Syntax(fn + " erwartet ein Datum");
      n = Make(fn == "YEAR" ? Op::Year : fn == "MONTH" ? Op::Month : Op::Day, Type::Num);
    } else if (fn == "ABS") {
      Arity(fn, a, 1, 1);
      numArg(0);
      n = Make(Op::Abs, Type::Num);
    } else {
      Unsupported("die Funktion " + fn + "()");
    }
    n->kids = std::move(a);
    return n;
  }

  std::string_view t_;
  const DbfHeader& h_;
  int cp_;
  size_t p_ = 0;
};

// Cuts as well as fills, since resize also shortens a text longer than width.
std::string Pad(std::string s, int width) {
  s.resize(size_t(std::max(width, 0)), ' ');
  return s;
}

Result Eval(const Node& n, const uint8_t* rec, uint32_t recno) {
  Result r;
  r.type = n.type;
  // Evaluates afresh on each call, so a case that needs an operand twice keeps it in a local.
  auto kid = [&](size_t i) { return Eval(*n.kids[i], rec, recno); };
  switch (n.op) {
    case Op::Str: r.s = n.lit.s; break;
    case Op::Num: r.n = n.lit.n; break;
    case Op::Logic: r.b = n.lit.b; break;
    case Op::Field: {
      const DbfField& f = n.field.fields[0];
      if (n.type == Type::Char) {
        // Character fields are taken as stored, trailing blanks included, so the text fills the
        // node's width exactly.
        r.s.assign(reinterpret_cast<const char*>(rec + f.offset), f.length);
        break;
      }
      const Value v = DecodeValue(n.field, 0, rec);
      switch (n.type) {
        case Type::Num:
          // Bcd values arrive as text and are converted; kinds other than these three count as 0.
          r.n = v.kind == Value::Kind::Bcd ? std::strtod(v.s.c_str(), nullptr)
                : v.kind == Value::Kind::Int ? double(v.i)
                : v.kind == Value::Kind::Float ? v.d : 0.0;
          break;
        case Type::Date: r.day = v.IsNull() ? 0 : v.i; break;
        case Type::Logic: r.b = !v.IsNull() && v.b; break;
        default: break;
      }
      break;
    }
    case Op::Concat: r.s = kid(0).s + kid(1).s; break;
    case Op::ConcatTrim: {
      std::string a = kid(0).s;
      size_t e = a.size();
      while (e > 0 && a[e - 1] == ' ') --e;
      // Counted before the cut and put back behind the right part: "AB  " - "CD" gives "ABCD  ",
      // still 6 bytes.
      const size_t blanks = a.size() - e;
      a.resize(e);
      r.s = a + kid(1).s + std::string(blanks, ' ');
      break;
    }
    case Op::Add: case Op::Sub: {
      const Result a = kid(0), b = kid(1);
      const double sign = n.op == Op::Add ? 1 : -1;
      if (a.type == Type::Date && b.type == Type::Num) {
        // A blank date stays blank; otherwise day 0 plus 30 would become a real date. The number
        // is cut to whole days, so 1.5 adds 1.
        r.day = a.day ? a.day + int64_t(sign * b.n) : 0;
      } else if (a.type == Type::Date) {
        r.n = double(a.day - b.day);
      } else {
        r.n = a.n + sign * b.n;
      }
      break;
    }
    case Op::Mul: r.n = kid(0).n * kid(1).n; break;
    case Op::Div: {
      const double d = kid(1).n;
      // A zero divisor gives 0 and keeps infinity and NaN out of the result.
      r.n = d == 0 ? 0 : kid(0).n / d;
      break;
    }
    case Op::Neg: r.n = -kid(0).n; break;
    case Op::Cmp: {
      const Result a = kid(0), b = kid(1);
      int c = 0;
      if (n.cmp == "$") {
        // The left text must occur in the right one, with the blanks that pad it to its width.
        r.b = b.s.find(a.s) != std::string::npos;
        break;
      }
      switch (a.type) {
        case Type::Char: {
          // dBase compares the left text against the right one's length
          // (SET EXACT OFF) except for ==.
          std::string x = a.s, y = b.s;
          // "Meier" = "Me" holds, as x is cut to "Me". "Me" = "Meier" does not, as x stays shorter
          // than y. The cut applies to < and > too, so "Meier" > "Me" is false.
          if (n.cmp != "==") x = x.substr(0, std::min(x.size(), y.size()));
          c = x.compare(y);
          break;
        }
        case Type::Num: c = a.n < b.n ? -1 : a.n > b.n; break;
        case Type::Date: c = a.day < b.day ? -1 : a.day > b.day; break;
        case Type::Logic: c = int(a.b) - int(b.b); break;
      }
      const std::string& o = n.cmp;
      // The final c >= 0 stands for >=, the one operator left over; another operator in Cmp's list
      // needs its own test before it.
      r.b = o == "=" || o == "==" ? c == 0 : o == "<>" || o == "#" || o == "!=" ? c != 0 : o == "<" ? c < 0
          : o == "<=" ? c <= 0 : o == ">" ? c > 0 : c >= 0;
      break;
    }
    // The right side is skipped once the left one decides, so a damaged field there raises no
    // error for that record.
    case Op::And: r.b = kid(0).b && kid(1).b; break;
    case Op::Or: r.b = kid(0).b || kid(1).b; break;
    case Op::Not: r.b = !kid(0).b; break;
    case Op::Upper: case Op::Lower: {
      r.s = kid(0).s;
      const auto& map = n.op == Op::Upper ? n.upper : n.lower;
      for (char& c : r.s) c = char(map[static_cast<unsigned char>(c)]);
      break;
    }
    case Op::Dtos: {
      const Result a = kid(0);
      // Eight spaces sort before digits, so blank dates come before real ones. Year first and zero
      // filling make text order date order: 7 March 2024 gives 20240307.
      if (!a.day) {
        r.s = std::string(8, ' ');
      } else {
        int y; unsigned m, d;
        CivilFromDayNumber(a.day, y, m, d);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02u%02u", y, m, d);
        r.s = buf;
      }
      break;
    }
    case Op::StrFn: {
      // The largest double has 309 digits before the point; with sign, point and the 18 decimals
      // the parser allows at most, that is 329 characters.
      char buf[400];
      std::snprintf(buf, sizeof buf, "%*.*f", n.a1, n.a2, kid(0).n);
      r.s = buf;
      // The width in %*.*f is only a minimum, so longer numbers are replaced here: STR(12345, 3)
      // gives ***, while STR(3.14159, 6, 2) gives 3.14 behind two blanks.
      if (int(r.s.size()) > n.a1) r.s = std::string(size_t(n.a1), '*');
      break;
    }
    case Op::Substr: {
      const std::string s = kid(0).s;
      const size_t start = size_t(n.a1 - 1);
      // SUBSTR counts from 1, std::string from 0. The test is needed because substr throws when
      // the start lies beyond the end.
      r.s = start < s.size() ? s.substr(start, size_t(n.a2)) : std::string();
      break;
    }
    case Op::Left: r.s = kid(0).s.substr(0, size_t(n.a1)); break;
    case Op::Right: {
      const std::string s = kid(0).s;
      r.s = s.size() > size_t(n.a1) ? s.substr(s.size() - size_t(n.a1)) : s;
      break;
    }
    case Op::Trim: case Op::Ltrim: case Op::Alltrim: {
      std::string s = kid(0).s;
      if (n.op != Op::Ltrim) {
        size_t e = s.size();
        while (e > 0 && s[e - 1] == ' ') --e;
        s.resize(e);
      }
      if (n.op != Op::Trim) {
        size_t b = 0;
        while (b < s.size() && s[b] == ' ') ++b;
        s.erase(0, b);
      }
      r.s = s;
      break;
    }
    case Op::Iif: {
      // Only the chosen branch is evaluated, so damaged fields in the other one do no harm.
      r = kid(0).b ? kid(1) : kid(2);
      if (r.type == Type::Char) r.s = Pad(r.s, n.width);
      break;
    }
    case Op::Descend: {
      // Reverses the sort order. Text bytes become 256 minus themselves: A (65) gives 191 and B
      // (66) gives 190, so B now comes first. The operand already has its full width, so its
      // padding blanks are turned too (32 gives 224).
      r = kid(0);
      if (r.type == Type::Num) r.n = -r.n;
      else
        for (char& c : r.s) c = char(uint8_t(256 - static_cast<unsigned char>(c)));
      break;
    }
    case Op::Val: r.n = std::strtod(kid(0).s.c_str(), nullptr); break;
    case Op::Recno: r.n = double(recno); break;
    // The flag is the record's first byte, so rec must point at it and not at the first field.
    case Op::Deleted: r.b = rec[0] == kDeletedFlag; break;
    case Op::Year: case Op::Month: case Op::Day: {
      const Result a = kid(0);
      // For a blank date r.n keeps its initial 0.
      if (a.day) {
        int y; unsigned m, d;
        CivilFromDayNumber(a.day, y, m, d);
        r.n = n.op == Op::Year ? y : n.op == Op::Month ? m : d;
      }
      break;
    }
    case Op::Abs: r.n = std::fabs(kid(0).n); break;
  }
  // Holds Char results to the width fixed while parsing, so the keys of an index are equally long
  // and a parent can count on its operands' widths. Iif has done its own padding above.
  if (r.type == Type::Char && n.op != Op::Iif && int(r.s.size()) != n.width) r.s = Pad(r.s, n.width);
  return r;
}

}  // namespace

// Defaulted here and not in the header, because unique_ptr<Node> can only destroy a Node whose
// definition is visible.
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;
Expr::~Expr() = default;

Expr Expr::Parse(std::string_view text, const DbfHeader& h, int codepage) {
  Expr e;
  e.text_ = std::string(text);
  while (!e.text_.empty() && (e.text_.back() == ' ' || e.text_.back() == 0)) e.text_.pop_back();
  // The parser views e.text_, so the trimming has to be finished before this and the string must
  // stay unchanged until Run is done.
  Parser p(e.text_, h, codepage);
  e.root_ = p.Run();
  e.usesDeleted_ = p.usesDeleted;
  return e;
}

Type Expr::ResultType() const { return root_->type; }
int Expr::Width() const { return root_->width; }
// Looks at the root alone: brackets leave no node and make no difference, but TOTAL + 0 is an Add
// node and gives 0.
int Expr::NumericFieldWidth() const {
  return root_->op == Node::Op::Field && root_->type == Type::Num ? int(root_->field.fields[0].length) : 0;
}

// The qualified name is needed, as a bare Eval would find this member and hide the free function.
Result Expr::Eval(const uint8_t* rec, uint32_t recno) const { return kwt::dbase::Eval(*root_, rec, recno); }

}  // namespace kwt::dbase
