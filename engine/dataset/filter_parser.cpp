/*
 * Builds the expression tree by recursive descent, looking only at the current token. Control runs
 * from Whole through Expression, Term and Factor to Comparison and Constant, so OR binds loosest
 * and NOT tightest. Each step starts at the current token and leaves i_ on the first one it did
 * not use, which the caller then judges. The first misfit raises through RejectFilter, so no
 * partial tree is returned.
 */
#include "engine/dataset/filter_parser.h"

#include "engine/dataset/filter_lexer.h"

namespace kwt {

namespace {

// The token list must end with End: Cur reads without a bounds check, and Advance stays on End
// instead of running past it.
class Parser {
 public:
  explicit Parser(std::vector<FilterToken> toks) : t_(std::move(toks)) {}

  std::unique_ptr<FilterNode> Whole() {
    auto e = Expression(0);
    // A complete expression may still leave tokens over. "a = 1)" gets its own message about the
    // missing opening bracket; "a = 1 b = 2" gets the general one below.
    if (Cur().kind == FilterTok::RParen)
      RejectFilter(Cur().pos, "AND, OR oder das Ende des Ausdrucks (zu dieser Klammer fehlt die öffnende)",
                   DescribeToken(Cur()));
    if (Cur().kind != FilterTok::End) RejectFilter(Cur().pos, "AND, OR oder das Ende des Ausdrucks", DescribeToken(Cur()));
    return e;
  }

 private:
  const FilterToken& Cur() const { return t_[i_]; }
  // The kind is tested as well, so a quoted or bracketed word never acts as a keyword.
  bool IsKeyword(FilterKeyword k) const { return Cur().kind == FilterTok::Name && Cur().keyword == k; }
  void Advance() {
    if (Cur().kind != FilterTok::End) ++i_;
  }

  // a = 1 OR b = 2 AND c = 3 becomes Or(a, And(b, c)), because each operand of OR is a whole Term.
  std::unique_ptr<FilterNode> Expression(int depth) {
    return Chain(FilterNode::Kind::Or, FilterKeyword::Or, depth, [this](int d) { return Term(d); });
  }
  std::unique_ptr<FilterNode> Term(int depth) {
    return Chain(FilterNode::Kind::And, FilterKeyword::And, depth, [this](int d) { return Factor(d); });
  }
  // a op b op c ... as one node with every operand (no deep trees).
  template <class Next>
  std::unique_ptr<FilterNode> Chain(FilterNode::Kind kind, FilterKeyword kw, int depth, Next next) {
    auto first = next(depth);
    // A single operand is returned as it is, so an And or Or node always has at least two
    // children.
    if (!IsKeyword(kw)) return first;
    auto node = std::make_unique<FilterNode>();
    node->kind = kind;
    node->children.push_back(std::move(first));
    while (IsKeyword(kw)) {
      Advance();
      // Passes the same depth on, so a long chain of operands does not use up the nesting limit.
      node->children.push_back(next(depth));
    }
    return node;
  }

  void Deeper(int depth) {
    // Depth counts the brackets and NOTs around this point: depths 0 to 63 may open another level,
    // the 65th level is refused. This bounds the recursion here and in later walks over the tree.
    if (depth >= kMaxFilterDepth)
      RejectFilter(Cur().pos, "ein weniger tief verschachtelter Ausdruck (höchstens " + std::to_string(kMaxFilterDepth) +
                                  " Ebenen)",
                   "");
  }

  std::unique_ptr<FilterNode> Factor(int depth) {
    if (IsKeyword(FilterKeyword::Not)) {
      // Checked before Advance so that the message points at the NOT itself.
      Deeper(depth);
      Advance();
      auto node = std::make_unique<FilterNode>();
      node->kind = FilterNode::Kind::Not;
      // NOT takes just the next factor: NOT a = 1 AND b = 2 means (NOT a = 1) AND b = 2.
      node->children.push_back(Factor(depth + 1));
      return node;
    }
    if (Cur().kind == FilterTok::LParen) {
      Deeper(depth);
      Advance();
      auto e = Expression(depth + 1);
      if (Cur().kind != FilterTok::RParen) RejectFilter(Cur().pos, "AND, OR oder ')'", DescribeToken(Cur()));
      Advance();
      // Brackets leave no node of their own; they only shape the tree.
      return e;
    }
    return Comparison();
  }

  std::unique_ptr<FilterNode> Comparison() {
    const FilterToken& f = Cur();
    // A keyword cannot be a bare field name; a field called Null has to be written as [Null].
    if (f.kind != FilterTok::Quoted && !(f.kind == FilterTok::Name && f.keyword == FilterKeyword::None)) {
      std::string found = DescribeToken(f);
      if (f.kind == FilterTok::Name) found = "das Schlüsselwort " + found;
      RejectFilter(f.pos, "ein Feldname, '(' oder NOT", found);
    }
    // [] and "" are valid tokens for the lexer, so the empty name is refused here.
    if (f.kind == FilterTok::Quoted && f.text.empty()) RejectFilter(f.pos, "ein Feldname", "ein leerer Name");
    auto node = std::make_unique<FilterNode>();
    node->field = f.text;
    node->fieldPos = f.pos;
    Advance();
    if (IsKeyword(FilterKeyword::Is)) {
      Advance();
      node->kind = FilterNode::Kind::IsNull;
      if (IsKeyword(FilterKeyword::Not)) {
        Advance();
        node->kind = FilterNode::Kind::IsNotNull;
      }
      if (!IsKeyword(FilterKeyword::Null)) RejectFilter(Cur().pos, "NULL", DescribeToken(Cur()));
      Advance();
      return node;
    }
    FilterOp op;
    switch (Cur().kind) {
      case FilterTok::Eq: op = FilterOp::Eq; break;
      case FilterTok::Ne: op = FilterOp::Ne; break;
      case FilterTok::Lt: op = FilterOp::Lt; break;
      case FilterTok::Gt: op = FilterOp::Gt; break;
      case FilterTok::Le: op = FilterOp::Le; break;
      case FilterTok::Ge: op = FilterOp::Ge; break;
      // RejectFilter does not return, so `op` is set whenever the code below is reached.
      default: RejectFilter(Cur().pos, "ein Vergleichsoperator (=, <>, <, >, <=, >=) oder IS", DescribeToken(Cur()));
    }
    Advance();
    if (IsKeyword(FilterKeyword::Null)) {
      if (op != FilterOp::Eq && op != FilterOp::Ne)
        RejectFilter(Cur().pos, "nach '<', '>', '<=' oder '>=' eine Konstante (NULL nur mit = oder <>)", DescribeToken(Cur()));
      // = NULL and <> NULL become the same nodes as IS NULL and IS NOT NULL, so a Compare node
      // never carries NULL.
      node->kind = op == FilterOp::Eq ? FilterNode::Kind::IsNull : FilterNode::Kind::IsNotNull;
      Advance();
      return node;
    }
    node->kind = FilterNode::Kind::Compare;
    node->op = op;
    node->value = Constant();
    return node;
  }

  FilterConstant Constant() {
    FilterConstant c;
    c.pos = Cur().pos;
    if (Cur().kind == FilterTok::String) {
      c.kind = FilterConstant::Kind::String;
      c.text = Cur().text;
      Advance();
      return c;
    }
    if (IsKeyword(FilterKeyword::True) || IsKeyword(FilterKeyword::False)) {
      c.kind = FilterConstant::Kind::Bool;
      // Must be read before Advance moves on to the next token.
      c.b = IsKeyword(FilterKeyword::True);
      Advance();
      return c;
    }
    std::string sign;
    // The sign is a token of its own, so "- 5" with a blank works too and yields "-5". A plus is
    // dropped, and a second sign is rejected.
    if (Cur().kind == FilterTok::Minus || Cur().kind == FilterTok::Plus) {
      sign = Cur().kind == FilterTok::Minus ? "-" : "";
      Advance();
      if (Cur().kind != FilterTok::Number) RejectFilter(Cur().pos, "eine Zahl nach dem Vorzeichen", DescribeToken(Cur()));
    }
    if (Cur().kind == FilterTok::Number) {
      c.kind = FilterConstant::Kind::Number;
      c.text = sign + Cur().text;
      Advance();
      return c;
    }
    // No return follows, because RejectFilter always throws.
    RejectFilter(Cur().pos, "eine Konstante ('Text', Zahl, TRUE, FALSE oder NULL)", DescribeToken(Cur()));
  }

  std::vector<FilterToken> t_;
  size_t i_ = 0;
};

// Tests the same six characters that the lexer skips, so text that would give a lone End token is
// recognised beforehand.
bool Blank(std::string_view s) {
  for (const char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  return true;
}

}  // namespace

std::shared_ptr<const FilterNode> ParseFilter(std::string_view text) {
  // Without this, blank text would reach Comparison and be rejected for lack of a field name.
  if (Blank(text)) return nullptr;
  return Parser(LexFilter(text)).Whole();
}

}  // namespace kwt
