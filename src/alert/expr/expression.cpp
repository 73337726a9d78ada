// Building the expression tree by precedence and evaluating it.
//
// The tree is built by precedence climbing: each level reads operands of
// the next tighter level and folds its own operators from the left, so
// 10 - 4 - 3 is (10 - 4) - 3 and 2 ** 3 ** 2 is (2 ** 3) ** 2. Nodes live in
// one vector and refer to each other by index; -1 stands for an operand that
// is nothing (an empty group, or a ")" where a value was expected).
#include <re2/re2.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "alert/expr/expression.h"
#include "utils/format.h"

namespace alert::expr {
namespace {

// A value during evaluation.
struct Val {
  // kNothing is the result of an empty operand or a missing side. kForeign wraps parameter kinds
  // the language cannot operate on, so they can only be compared or passed through.
  enum class Kind : uint8_t { kNothing, kNumber, kText, kBool, kList, kPattern, kForeign };
  Kind kind = Kind::kNothing;
  bool boolean = false;
  double number = 0;
  std::string text;  // a text, or a pattern's source
  // Shared, so copying a Val shares the list. kSeparate copies it before appending when it is
  // shared.
  std::shared_ptr<std::vector<Val>> list;
  std::shared_ptr<const RE2> pattern;
  // Points into the Parameters given to Evaluate, so it is valid only during that call.
  const codec::Value* foreign = nullptr;  // a caller's value the language has no kind for

  static Val Number(double d) {
    Val v;
    v.kind = Kind::kNumber;
    v.number = d;
    return v;
  }
  static Val Bool(bool b) {
    Val v;
    v.kind = Kind::kBool;
    v.boolean = b;
    return v;
  }
  static Val Text(std::string s) {
    Val v;
    v.kind = Kind::kText;
    v.text = std::move(s);
    return v;
  }

  bool IsNumber() const { return kind == Kind::kNumber; }
  bool IsText() const { return kind == Kind::kText; }
  bool IsBool() const { return kind == Kind::kBool; }
  bool IsNothing() const { return kind == Kind::kNothing; }
  bool IsFalse() const { return kind == Kind::kBool && !boolean; }
  bool IsTrue() const { return kind == Kind::kBool && boolean; }
};

// Writes the text used by "+" concatenation and by type messages. A list prints as "[a b c]" with
// its items separated by spaces, and a pattern prints as its source.
void AppendText(const Val& v, std::string& out) {
  switch (v.kind) {
    case Val::Kind::kNothing: out += "<nil>"; return;
    case Val::Kind::kNumber: out += utils::FormatFloat(v.number); return;
    case Val::Kind::kText:
    case Val::Kind::kPattern: out += v.text; return;
    case Val::Kind::kBool: out += v.boolean ? "true" : "false"; return;
    case Val::Kind::kList:
      out += '[';
      for (std::size_t i = 0; i < v.list->size(); ++i) {
        if (i > 0) out += ' ';
        AppendText((*v.list)[i], out);
      }
      out += ']';
      return;
    case Val::Kind::kForeign: out += utils::FormatV(*v.foreign); return;
  }
}

std::string TextOf(const Val& v) {
  std::string out;
  AppendText(v, out);
  return out;
}

// Int, uint, double and float32 all become one number kind, so a parameter 3 (int) equals a
// literal 3.0. Null becomes nothing, and other kinds are kept as foreign references.
Val FromParameter(const codec::Value& value) {
  using CK = codec::Value::Kind;
  switch (value.kind()) {
    case CK::kNull: return {};
    case CK::kBool: return Val::Bool(value.AsBool());
    case CK::kInt:
    case CK::kUint:
    case CK::kDouble:
    case CK::kFloat32: return Val::Number(value.ToDouble());
    case CK::kString: return Val::Text(value.AsString());
    default: {
      Val v;
      v.kind = Val::Kind::kForeign;
      v.foreign = &value;
      return v;
    }
  }
}

// Numbers come back as doubles and patterns as their source text. A foreign value is returned as
// the caller's codec value.
codec::Value ToCodec(const Val& v) {
  switch (v.kind) {
    case Val::Kind::kNothing: return {};
    case Val::Kind::kNumber: return codec::Value(v.number);
    case Val::Kind::kText:
    case Val::Kind::kPattern: return codec::Value(v.text);
    case Val::Kind::kBool: return codec::Value(v.boolean);
    case Val::Kind::kList: {
      codec::Array items;
      items.reserve(v.list->size());
      for (const Val& item : *v.list) items.push_back(ToCodec(item));
      return codec::Value(std::move(items));
    }
    case Val::Kind::kForeign: return *v.foreign;
  }
  return {};
}

// Kinds must match exactly, so int 1 and double 1.0 differ. Objects compare key by key in order,
// so the same keys in another order differ. Marshalers are equal only when they are the same
// object.
bool SameCodec(const codec::Value& a, const codec::Value& b) {
  using CK = codec::Value::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case CK::kNull: return true;
    case CK::kBool: return a.AsBool() == b.AsBool();
    case CK::kInt: return a.AsInt() == b.AsInt();
    case CK::kUint: return a.AsUint() == b.AsUint();
    case CK::kDouble: return a.AsDouble() == b.AsDouble();
    case CK::kFloat32: return a.AsFloat32() == b.AsFloat32();
    case CK::kString: return a.AsString() == b.AsString();
    case CK::kTime: return a.AsTime() == b.AsTime();
    case CK::kArray: {
      const auto &x = a.AsArray(), &y = b.AsArray();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!SameCodec(x[i], y[i])) return false;
      return true;
    }
    case CK::kObject: {
      const auto &x = a.AsObject(), &y = b.AsObject();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].first != y[i].first || !SameCodec(x[i].second, y[i].second)) return false;
      return true;
    }
    case CK::kMarshaler: return &a.AsMarshaler() == &b.AsMarshaler();
  }
  return false;
}

// Same kind and equal value; not-a-number equals nothing, lists compare
// element by element.
bool Same(const Val& a, const Val& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Val::Kind::kNothing: return true;
    // With ==, NaN is unequal even to itself.
    case Val::Kind::kNumber: return a.number == b.number;
    case Val::Kind::kText:
    // A pattern equals another pattern only by identical source text.
    case Val::Kind::kPattern: return a.text == b.text;
    case Val::Kind::kBool: return a.boolean == b.boolean;
    case Val::Kind::kList: {
      if (a.list->size() != b.list->size()) return false;
      for (std::size_t i = 0; i < a.list->size(); ++i)
        if (!Same((*a.list)[i], (*b.list)[i])) return false;
      return true;
    }
    case Val::Kind::kForeign: return SameCodec(*a.foreign, *b.foreign);
  }
  return false;
}

// Double to integer conversions with a defined result for every double:
// truncation toward zero, saturating beyond the range, NaN giving 0.
int64_t ToInt64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 itself is out of range, hence >=. Examples: 3.9 gives 3, -3.9 gives -3, 1e19 gives
  // INT64_MAX.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// As ToInt64, over the unsigned range; a negative value wraps from its
// signed form, so -1 is all ones.
uint64_t ToUint64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  if (d >= 0) return static_cast<uint64_t>(d);
  // Negative values go through ToInt64: -1.5 truncates to -1 and becomes 2^64-1.
  return static_cast<uint64_t>(ToInt64(d));
}

enum class Op : uint8_t {
  kLiteral,
  kParameter,
  kNegate,
  kNot,
  kInvert,
  kEqual,
  kNotEqual,
  kGreater,
  kGreaterEqual,
  kLess,
  kLessEqual,
  kMatch,
  kNotMatch,
  kIn,
  kAnd,
  kOr,
  kBitAnd,
  kBitOr,
  kBitXor,
  kShiftLeft,
  kShiftRight,
  kPlus,
  kMinus,
  kMultiply,
  kDivide,
  kModulus,
  kPower,
  kTernaryTrue,
  kTernaryFalse,
  kCoalesce,
  kSeparate,
};

// How an operator prints in the type messages.
std::string_view SymbolOf(Op op) {
  switch (op) {
    case Op::kNegate: return "-";
    case Op::kNot: return "!";
    case Op::kInvert: return "~";
    case Op::kEqual: return "=";
    case Op::kNotEqual: return "!=";
    case Op::kGreater: return ">";
    case Op::kGreaterEqual: return ">=";
    case Op::kLess: return "<";
    case Op::kLessEqual: return "<=";
    case Op::kMatch: return "=~";
    case Op::kNotMatch: return "!~";
    case Op::kIn: return "in";
    case Op::kAnd: return "&&";
    case Op::kOr: return "||";
    case Op::kBitAnd: return "&";
    case Op::kBitOr: return "|";
    case Op::kBitXor: return "^";
    case Op::kShiftLeft: return "<<";
    case Op::kShiftRight: return ">>";
    case Op::kPlus: return "+";
    case Op::kMinus: return "-";
    case Op::kMultiply: return "*";
    case Op::kDivide: return "/";
    case Op::kModulus: return "%";
    case Op::kPower: return "**";
    case Op::kTernaryTrue: return "?";
    case Op::kTernaryFalse: return ":";
    case Op::kCoalesce: return "??";
    case Op::kSeparate: return ",";
    default: return "";
  }
}

struct BinaryOp {
  Op op;
  // A higher level binds tighter. In "1 + 2 * 3", "+" (8) reads its right side at level 9 and
  // above, so it takes 2 * 3 whole.
  int level;  // 1 loosest ("," ) to 10 tightest ("**")
};

std::optional<BinaryOp> BinaryOf(const Token& t) {
  const std::string& s = t.text;
  switch (t.kind) {
    case TokenKind::kSeparator: return BinaryOp{Op::kSeparate, 1};
    case TokenKind::kTernary:
      if (s == "?") return BinaryOp{Op::kTernaryTrue, 2};
      if (s == ":") return BinaryOp{Op::kTernaryFalse, 2};
      return BinaryOp{Op::kCoalesce, 2};
    case TokenKind::kLogicalOp:
      return s == "||" ? BinaryOp{Op::kOr, 3} : BinaryOp{Op::kAnd, 4};
    case TokenKind::kComparator:
      if (s == "==") return BinaryOp{Op::kEqual, 5};
      if (s == "!=") return BinaryOp{Op::kNotEqual, 5};
      if (s == ">") return BinaryOp{Op::kGreater, 5};
      if (s == ">=") return BinaryOp{Op::kGreaterEqual, 5};
      if (s == "<") return BinaryOp{Op::kLess, 5};
      if (s == "<=") return BinaryOp{Op::kLessEqual, 5};
      if (s == "=~") return BinaryOp{Op::kMatch, 5};
      if (s == "!~") return BinaryOp{Op::kNotMatch, 5};
      return BinaryOp{Op::kIn, 5};
    case TokenKind::kModifier:
      if (s == "&") return BinaryOp{Op::kBitAnd, 6};
      if (s == "|") return BinaryOp{Op::kBitOr, 6};
      if (s == "^") return BinaryOp{Op::kBitXor, 6};
      if (s == "<<") return BinaryOp{Op::kShiftLeft, 7};
      if (s == ">>") return BinaryOp{Op::kShiftRight, 7};
      if (s == "+") return BinaryOp{Op::kPlus, 8};
      if (s == "-") return BinaryOp{Op::kMinus, 8};
      if (s == "*") return BinaryOp{Op::kMultiply, 9};
      if (s == "/") return BinaryOp{Op::kDivide, 9};
      if (s == "%") return BinaryOp{Op::kModulus, 9};
      return BinaryOp{Op::kPower, 10};
    default: return std::nullopt;
  }
}

// Kept apart from -1 (an operand that is nothing) and from node indexes, which start at 0.
constexpr int kFailed = -2;

}  // namespace

struct Expression::Node {
  Op op = Op::kLiteral;
  // Indexes into nodes_. Prefix nodes use only right.
  int left = -1;
  int right = -1;
  Val literal;       // kLiteral
  std::string name;  // kParameter
};

Expression::Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;
Expression::~Expression() = default;

class Planner {
 public:
  Planner(std::vector<Token>& tokens, Expression& out) : tokens_(tokens), out_(out) {
    // Each token adds at most one node, and group tokens add none, so this reserve covers the
    // tree.
    out_.nodes_.reserve(tokens.size());
  }

  utils::Status Plan() {
    // An empty token list gives root -1, which evaluates to nothing; the engine then counts that
    // as a miss.
    int root = ParseLevel(1);
    if (root == kFailed) return utils::Unexpected(error_);
    // Tokens left after a complete expression (only possible after a ")")
    // fit no operator and are not read.
    out_.root_ = root;
    return utils::Ok();
  }

 private:
  int Add(Expression::Node node) {
    out_.nodes_.push_back(std::move(node));
    return static_cast<int>(out_.nodes_.size()) - 1;
  }

  // Operators below min_level are left to the caller's loop. The right operand is read at level+1,
  // so an equal-level operator after it folds onto the left in the next pass.
  int ParseLevel(int min_level) {
    int left = ParseUnary();
    while (left != kFailed && pos_ < tokens_.size()) {
      auto binary = BinaryOf(tokens_[pos_]);
      if (!binary || binary->level < min_level) break;
      ++pos_;
      // For "a ? b : c", "?" reads b at level 3 and stops at ":" (level 2). That builds ?(a, b),
      // and the loop then builds :(?(a, b), c).
      int right = ParseLevel(binary->level + 1);
      // An operand of -1 is accepted here: "1 +" at the end builds "+" with a right side of
      // nothing, which fails only at evaluation.
      if (right == kFailed) return kFailed;
      Expression::Node node;
      node.op = binary->op;
      node.left = left;
      node.right = right;
      left = Add(std::move(node));
    }
    return left;
  }

  // A prefix applies to the single value, group or name right after it.
  int ParseUnary() {
    if (pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::kPrefix) {
      const std::string& symbol = tokens_[pos_++].text;
      // Only a primary is read, so "-2 ** 2" is (-2) ** 2 = 4.
      int operand = ParsePrimary();
      if (operand == kFailed) return kFailed;
      Expression::Node node;
      // A prefix symbol other than "-" or "!" is taken as "~".
      node.op = symbol == "-" ? Op::kNegate : symbol == "!" ? Op::kNot : Op::kInvert;
      node.right = operand;
      return Add(std::move(node));
    }
    return ParsePrimary();
  }

  int ParsePrimary() {
    if (pos_ >= tokens_.size()) return -1;
    Token& t = tokens_[pos_];
    Expression::Node node;
    switch (t.kind) {
      case TokenKind::kClause: {
        ++pos_;
        // "()" yields -1: the inner ParsePrimary stops at ")" without consuming it, and
        // SkipToGroupEnd then consumes it.
        int content = ParseLevel(1);
        if (content == kFailed) return kFailed;
        SkipToGroupEnd();
        return content;
      }
      case TokenKind::kClauseClose:
        // The ")" is not consumed. At the top level this ends planning with the rest unread.
        return -1;  // a value expected here is nothing
      case TokenKind::kPrefix:
        return ParseUnary();
      case TokenKind::kVariable:
        node.op = Op::kParameter;
        node.name = t.text;
        break;
      case TokenKind::kNumeric:
        node.literal = Val::Number(t.number);
        break;
      case TokenKind::kBoolean:
        node.literal = Val::Bool(t.boolean);
        break;
      case TokenKind::kString:
        node.literal = Val::Text(t.text);
        break;
      case TokenKind::kPattern:
        node.literal.kind = Val::Kind::kPattern;
        node.literal.text = t.text;
        node.literal.pattern = t.pattern;
        break;
      case TokenKind::kTime:
        // A time literal becomes its Unix seconds, so it compares with other numbers.
        node.literal = Val::Number(static_cast<double>(t.moment.unix_seconds));
        break;
      default:
        error_ = "Unable to plan token kind: '" + std::string(KindName(t.kind)) + "', value: '" +
                 t.ValueText() + "'";
        return kFailed;
    }
    ++pos_;
    return Add(std::move(node));
  }

  // Past the ")" that closes the group just read, passing over tokens that
  // followed a complete expression inside it.
  void SkipToGroupEnd() {
    int depth = 0;
    while (pos_ < tokens_.size()) {
      // Nested groups raise depth, so only the ")" at depth 0 ends the skip. An unclosed group
      // runs to the end of the tokens.
      TokenKind kind = tokens_[pos_++].kind;
      if (kind == TokenKind::kClause) {
        ++depth;
      } else if (kind == TokenKind::kClauseClose) {
        if (depth == 0) return;
        --depth;
      }
    }
  }

  std::vector<Token>& tokens_;
  Expression& out_;
  std::size_t pos_ = 0;
  std::string error_;
};

namespace {

class Evaluator {
 public:
  Evaluator(const std::vector<Expression::Node>& nodes, const Parameters& parameters)
      : nodes_(nodes), parameters_(parameters) {}

  const std::string& error() const { return error_; }

  // Evaluates node `index` into `out`; false on failure, with error() set.
  bool Eval(int index, Val& out) {
    if (index < 0) {
      out = Val();
      return true;
    }
    const Expression::Node& n = nodes_[static_cast<std::size_t>(index)];
    switch (n.op) {
      case Op::kLiteral:
        out = n.literal;
        return true;
      case Op::kParameter: {
        auto it = parameters_.find(n.name);
        // Parameters are looked up by exact name when evaluated, not when planned, so a missing
        // one fails only if its node is reached.
        if (it == parameters_.end()) return Fail("No parameter '" + n.name + "' found.");
        out = FromParameter(it->second);
        return true;
      }
      case Op::kNegate:
      case Op::kNot:
      case Op::kInvert:
        return EvalPrefix(n, out);
      default:
        return EvalBinary(n, out);
    }
  }

 private:
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool TypeError(const Val& v, Op op, std::string_view role, std::string_view tail) {
    std::string message = "Value '";
    AppendText(v, message);
    message += "' cannot be used with the ";
    message += role;
    message += " '";
    message += SymbolOf(op);
    message += '\'';
    message += tail;
    return Fail(std::move(message));
  }

  bool EvalPrefix(const Expression::Node& n, Val& out) {
    if (!Eval(n.right, out)) return false;
    // "!" needs a bool; "-" and "~" need a number.
    bool fits = n.op == Op::kNot ? out.IsBool() : out.IsNumber();
    if (!fits) return TypeError(out, n.op, "prefix", "");
    switch (n.op) {
      case Op::kNegate: out.number = -out.number; break;
      case Op::kNot: out.boolean = !out.boolean; break;
      // "~" works on the truncated integer: ~5 is -6, and ~2.7 is ~2 = -3.
      default: out.number = static_cast<double>(~ToInt64(out.number)); break;
    }
    return true;
  }

  bool EvalBinary(const Expression::Node& n, Val& out) {
    Val& left = out;  // the result replaces the left operand
    if (!Eval(n.left, left)) return false;

    // Only a boolean counts as true or false here: a number 0 is not false.
    switch (n.op) {
      case Op::kAnd:
        // false && x stays false without evaluating x. A non-bool left falls through and fails in
        // CheckTypes.
        if (left.IsFalse()) return true;
        break;
      case Op::kOr:
        if (left.IsTrue()) return true;
        break;
      case Op::kCoalesce:
      case Op::kTernaryFalse:
        if (!left.IsNothing()) return true;
        break;
      case Op::kTernaryTrue:
        // A false condition yields nothing, so the enclosing ":" picks its right side. A true
        // condition whose branch evaluates to nothing also falls through to ":".
        if (left.IsFalse()) {
          out = Val();
          return true;
        }
        break;
      default: break;
    }

    Val right;
    if (!Eval(n.right, right)) return false;
    if (!CheckTypes(n.op, left, right)) return false;
    return Apply(n.op, left, std::move(right), out);
  }

  bool CheckTypes(Op op, const Val& left, const Val& right) {
    static constexpr std::string_view kNotNumber = ", it is not a number";
    static constexpr std::string_view kNotBool = ", it is not a bool";
    switch (op) {
      case Op::kPlus:
        // If either side is text, the other is written as text: "a" + "b" gives "ab", and a number
        // joined to text uses FormatFloat.
        if ((left.IsNumber() && right.IsNumber()) || left.IsText() || right.IsText()) return true;
        return TypeError(left, op, "modifier", kNotNumber);
      case Op::kMinus:
      case Op::kMultiply:
      case Op::kDivide:
      case Op::kModulus:
      case Op::kPower:
      case Op::kBitAnd:
      case Op::kBitOr:
      case Op::kBitXor:
      case Op::kShiftLeft:
      case Op::kShiftRight:
        if (!left.IsNumber()) return TypeError(left, op, "modifier", kNotNumber);
        if (!right.IsNumber()) return TypeError(right, op, "modifier", kNotNumber);
        return true;
      case Op::kGreater:
      case Op::kGreaterEqual:
      case Op::kLess:
      case Op::kLessEqual:
        // Mixed kinds fail: numbers compare only with numbers, and text only with text.
        if ((left.IsNumber() && right.IsNumber()) || (left.IsText() && right.IsText())) return true;
        return TypeError(left, op, "comparator", kNotNumber);
      case Op::kMatch:
      case Op::kNotMatch:
        if (!left.IsText()) return TypeError(left, op, "comparator", kNotNumber);
        if (!right.IsText() && right.kind != Val::Kind::kPattern)
          return TypeError(right, op, "comparator", kNotNumber);
        return true;
      case Op::kIn:
        // Any left kind is allowed; membership uses the same equality as "==".
        if (right.kind != Val::Kind::kList) return TypeError(right, op, "comparator", kNotNumber);
        return true;
      case Op::kAnd:
      case Op::kOr:
        if (!left.IsBool()) return TypeError(left, op, "logical operator", kNotBool);
        if (!right.IsBool()) return TypeError(right, op, "logical operator", kNotBool);
        return true;
      case Op::kTernaryTrue:
        if (!left.IsBool()) return TypeError(left, op, "ternary operator", kNotBool);
        return true;
      default:
        return true;  // "==", "!=", ":", "??", ","
    }
  }

  static bool Compare(Op op, const Val& l, const Val& r) {
    // CheckTypes has made both sides numbers here. Any comparison with NaN gives false.
    if (l.IsNumber()) {
      switch (op) {
        case Op::kGreater: return l.number > r.number;
        case Op::kGreaterEqual: return l.number >= r.number;
        case Op::kLess: return l.number < r.number;
        default: return l.number <= r.number;
      }
    }
    // Byte order, so "B" < "a".
    int c = l.text.compare(r.text);  // byte order
    switch (op) {
      case Op::kGreater: return c > 0;
      case Op::kGreaterEqual: return c >= 0;
      case Op::kLess: return c < 0;
      default: return c <= 0;
    }
  }

  bool Match(const Val& left, const Val& right, bool& matched) {
    if (right.kind == Val::Kind::kPattern) {
      // PartialMatch finds the pattern anywhere in the text: "cpu0" =~ "pu" is true.
      matched = RE2::PartialMatch(left.text, *right.pattern);
      return true;
    }
    RE2::Options options;
    // A text pattern is compiled on each evaluation. With logging off, a bad one only produces the
    // returned error.
    options.set_log_errors(false);
    RE2 re(right.text, options);
    if (!re.ok())
      return Fail("Unable to compile regexp pattern '" + right.text + "': " + re.error());
    matched = RE2::PartialMatch(left.text, re);
    return true;
  }

  bool Apply(Op op, Val& left, Val right, Val& out) {
    switch (op) {
      case Op::kPlus:
        if (left.IsNumber() && right.IsNumber()) {
          out = Val::Number(left.number + right.number);
        } else {
          std::string joined = TextOf(left);
          AppendText(right, joined);
          out = Val::Text(std::move(joined));
        }
        return true;
      case Op::kMinus: out = Val::Number(left.number - right.number); return true;
      case Op::kMultiply: out = Val::Number(left.number * right.number); return true;
      // Division by zero follows IEEE: 1 / 0 is +inf, and 0 / 0 is NaN.
      case Op::kDivide: out = Val::Number(left.number / right.number); return true;
      // fmod keeps the sign of the left side: -7 % 3 is -1.
      case Op::kModulus: out = Val::Number(std::fmod(left.number, right.number)); return true;
      case Op::kPower: out = Val::Number(std::pow(left.number, right.number)); return true;
      case Op::kBitAnd:
        // Both sides are truncated first: 6 & 3 is 2, and 2.9 & 3 is also 2.
        out = Val::Number(static_cast<double>(ToInt64(left.number) & ToInt64(right.number)));
        return true;
      case Op::kBitOr:
        out = Val::Number(static_cast<double>(ToInt64(left.number) | ToInt64(right.number)));
        return true;
      case Op::kBitXor:
        out = Val::Number(static_cast<double>(ToInt64(left.number) ^ ToInt64(right.number)));
        return true;
      case Op::kShiftLeft:
      case Op::kShiftRight: {
        uint64_t value = ToUint64(left.number), count = ToUint64(right.number);
        // A count of 64 or more gives 0 rather than an undefined shift. Example: -1 >> 60 is
        // (2^64-1) >> 60 = 15, and 1 << 3 is 8.
        uint64_t shifted = count >= 64 ? 0
                           : op == Op::kShiftLeft ? value << count
                                                  : value >> count;
        out = Val::Number(static_cast<double>(shifted));
        return true;
      }
      case Op::kGreater:
      case Op::kGreaterEqual:
      case Op::kLess:
      case Op::kLessEqual: out = Val::Bool(Compare(op, left, right)); return true;
      case Op::kEqual: out = Val::Bool(Same(left, right)); return true;
      case Op::kNotEqual: out = Val::Bool(!Same(left, right)); return true;
      case Op::kMatch:
      case Op::kNotMatch: {
        bool matched = false;
        if (!Match(left, right, matched)) return false;
        out = Val::Bool(op == Op::kMatch ? matched : !matched);
        return true;
      }
      case Op::kIn: {
        bool found = false;
        for (const Val& item : *right.list) {
          if (Same(left, item)) {
            found = true;
            break;
          }
        }
        out = Val::Bool(found);
        return true;
      }
      case Op::kAnd:
      // Reached only when left was true for "&&" or false for "||", so the right side's bool is
      // the result.
      case Op::kOr: out = Val::Bool(right.boolean); return true;  // left did not decide
      case Op::kTernaryTrue:  // left is true here
      case Op::kTernaryFalse:  // left is nothing here
      case Op::kCoalesce: out = std::move(right); return true;
      case Op::kSeparate:
        if (left.kind == Val::Kind::kList) {
          // A list held by another Val is copied before appending, so that holder keeps its
          // contents.
          if (left.list.use_count() > 1) left.list = std::make_shared<std::vector<Val>>(*left.list);
          left.list->push_back(std::move(right));
          // Called from EvalBinary, left is out itself, so no move is needed.
          if (&out != &left) out = std::move(left);
        } else {
          auto items = std::make_shared<std::vector<Val>>();
          items->push_back(std::move(left));
          items->push_back(std::move(right));
          Val list;
          list.kind = Val::Kind::kList;
          list.list = std::move(items);
          out = std::move(list);
        }
        return true;
      default: return true;
    }
  }

  const std::vector<Expression::Node>& nodes_;
  const Parameters& parameters_;
  std::string error_;
};

}  // namespace

utils::Result<codec::Value> Expression::Evaluate(const Parameters& parameters) const {
  Evaluator evaluator(nodes_, parameters);
  Val result;
  // A failure drops any partial result and returns only the message.
  if (!evaluator.Eval(root_, result)) return utils::Unexpected(evaluator.error());
  return ToCodec(result);
}

utils::Result<Expression> Parse(std::string_view expression) {
  auto tokens = ReadTokens(expression);
  if (!tokens) return utils::Unexpected(tokens.error());
  Expression parsed;
  // Planning may leave tokens unread after a top-level ")"; this is not reported.
  if (auto st = Planner(*tokens, parsed).Plan(); !st) return utils::Unexpected(st.error());
  return parsed;
}

utils::Result<codec::Value> Evaluate(std::string_view expression, const Parameters& parameters) {
  // Parses on every call. Callers that evaluate the same text repeatedly pay for tokenizing each
  // time.
  auto parsed = Parse(expression);
  if (!parsed) return utils::Unexpected(parsed.error());
  return parsed->Evaluate(parameters);
}

}  // namespace alert::expr
