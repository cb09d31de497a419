/*
 * Evaluates a shell arithmetic expression in 64-bit integers while reading it, with no tree in
 * between. Each method handles one strength of binding and calls the next tighter one, from
 * comma() down to postfix(), and all share one reading place. An empty Value alone means that the
 * result is unknown, and reading goes on; `failed_` means that the text cannot be evaluated and
 * ends the reading. The text of a variable is evaluated by a new reader one level deeper, so the
 * nesting limit holds across variables too.
 */
#include "engine/recipe/shell_arithmetic.hpp"

#include <algorithm>
#include <array>

#include "engine/recipe/shell_lexer.hpp"
#include "engine/recipe/shell_names.hpp"

namespace tesmari::engine::recipe {
namespace {

using Value = std::optional<std::int64_t>;

// Sums are done unsigned and converted back here, because signed overflow is undefined in C++. The
// largest value plus 1 becomes the smallest one.
std::int64_t wrap(std::uint64_t value) {
  return static_cast<std::int64_t>(value);
}

// The value of a digit in bases up to 64: 0-9, a-z, A-Z, @, _ (bash's order; below base
// 37 the letters count without regard to case).
int digit_value(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  // "Z" is 35 in base 36 but 61 in base 64, where capitals follow the small letters.
  if (c >= 'A' && c <= 'Z') return base <= 36 ? c - 'A' + 10 : c - 'A' + 36;
  if (c == '@') return 62;
  if (c == '_') return 63;
  // Larger than every base that number() accepts, so its range test refuses the character.
  return 99;
}

// A recursive-descent reader that evaluates as it reads. `live` is false on the side of
// "&&", "||" and "?:" that bash does not evaluate: it is read, nothing is assigned.
class ArithmeticReader {
 public:
  // The reader keeps a view of the text and a reference to the variables; both must outlive it.
  ArithmeticReader(std::string_view text, const ShellArithmeticVariables& variables,
                   std::size_t depth)
      : text_(text), variables_(variables), depth_(depth) {}

  Value run() {
    skip();
    if (at_ == text_.size()) return 0;  // "$(( ))" is 0
    const Value value = comma(true);
    skip();
    // Text left over also gives nothing: "1 2" reads 1 and stops in front of the 2.
    if (failed_ || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(std::string_view op) {
    // Blanks are passed even when the operator is not there, so a failed take() may still move the
    // place up to the next token.
    skip();
    if (text_.substr(at_, op.size()) != op) return false;
    at_ += op.size();
    return true;
  }
  // An operator that is not the start of a longer one ("|" but not "||" or "|=").
  bool take_alone(std::string_view op, std::string_view not_followed_by) {
    skip();
    if (text_.substr(at_, op.size()) != op) return false;
    const std::size_t after = at_ + op.size();
    if (after < text_.size() && not_followed_by.contains(text_[after])) return false;
    at_ = after;
    return true;
  }
  Value fail() {
    failed_ = true;
    return std::nullopt;
  }
  // Follow each success with leave(). After a refusal no leave() is needed, as the reading has
  // failed and the depth no longer matters.
  bool enter() {
    if (++depth_ > kMaxShellNesting) failed_ = true;
    return !failed_;
  }
  void leave() { --depth_; }
  // The name characters at the reading place, which moves past them.
  std::string_view take_name() {
    const std::size_t end = shell_name_end(text_, at_);
    const std::string_view name = text_.substr(at_, end - at_);
    at_ = end;
    return name;
  }

  // A variable's name at the reading place, with its subscript ("A[i + 1]"); nothing
  // (and the place unmoved) when no name stands there, and nothing with the reading
  // failed when a subscript is not closed.
  struct VariableAt {
    std::string_view name;
    std::optional<std::int64_t> index;
    bool index_known = true;
  };
  std::optional<VariableAt> read_variable(bool live) {
    if (at_ >= text_.size() || !is_shell_name_start(text_[at_])) return std::nullopt;
    VariableAt found;
    found.name = take_name();
    if (take("[")) {
      const Value subscript = comma(live);
      if (!take("]")) {
        fail();
        return std::nullopt;
      }
      // The 0 is only a filler for an unknown subscript; check `index_known` before trusting an
      // element or storing to one.
      found.index = subscript.value_or(0);
      found.index_known = subscript.has_value();
    }
    return found;
  }

  // The value is that of the last part: "1, 2" gives 2.
  Value comma(bool live) {
    Value value = assignment(live);
    while (!failed_ && take(",")) value = assignment(live);
    return value;
  }

  // NAME op= value, or a conditional.
  Value assignment(bool live) {
    skip();
    const std::size_t start = at_;
    if (const auto target = read_variable(live)) {
      const auto& [name, index, index_known] = *target;
      skip();
      static constexpr std::array<std::string_view, 11> kAssignments = {
          "<<=", ">>=", "*=", "/=", "%=", "+=", "-=", "&=", "^=", "|=", "="};
      for (const std::string_view op : kAssignments) {
        if (text_.substr(at_, op.size()) != op) continue;
        // A comparison such as "a == 1" is no assignment; it is left to conditional().
        if (op == "=" && text_.substr(at_, 2) == "==") break;
        at_ += op.size();
        // The recursion groups from the right, so "a = b = 3" stores 3 in b and then in a.
        const Value right = assignment(live);
        if (failed_) return std::nullopt;
        Value result = right;
        if (op != "=") {
          // On a side that is not evaluated, 0 stands in for the variable, which is not looked up.
          const Value current = live ? variable(name, index) : Value(0);
          result = binary(op.substr(0, op.size() - 1), current, right);
        }
        // An unknown result or subscript stores nothing. `assign` may be empty, as it is when
        // variable() evaluates a text.
        if (live && result && index_known && variables_.assign) {
          variables_.assign(name, index, *result);
        }
        return index_known ? result : std::nullopt;
      }
      at_ = start;
    }
    return conditional(live);
  }

  Value conditional(bool live) {
    const Value test = logical(true, live);
    if (!take("?")) return test;
    const bool known = test.has_value();
    const bool yes = test.value_or(0) != 0;
    // Both branches have to be read to find where the expression ends, but at most one is live. "0
    // ? x=1 : 7" gives 7 and leaves x alone. With an unknown test neither branch is live and the
    // result is unknown.
    const Value then = assignment(live && known && yes);
    if (!take(":")) return fail();
    const Value otherwise = conditional(live && known && !yes);
    if (!known) return std::nullopt;
    return yes ? then : otherwise;
  }

  // "||" of "&&" lists when `any`, else "&&" of binary expressions; the side bash does not
  // evaluate is read without assigning.
  Value logical(bool any, bool live) {
    const auto operand = [&](bool evaluated) {
      return any ? logical(false, evaluated) : binary_level(0, evaluated);
    };
    Value left = operand(live);
    while (!failed_ && take(any ? "||" : "&&")) {
      // The left side decides "||" when it is not zero and "&&" when it is zero. "1 || x" is
      // therefore 1 even when x is unknown. An unknown left side decides nothing, and the right
      // side is then read without assigning.
      const bool decided = left && (*left != 0) == any;
      const Value right = operand(live && left && !decided);
      if (decided) {
        left = any ? 1 : 0;
      } else if (!left || !right) {
        left = std::nullopt;
      } else {
        // The left side did not decide, so the right one alone does. Results become 0 or 1 only
        // where an operator stands: "5" stays 5, "0 || 7" gives 1.
        left = *right != 0 ? 1 : 0;
      }
    }
    return left;
  }

  // The binary operators from the loosest to the closest binding, each with what may not
  // follow it ("|" is no "||" or "|=").
  struct Operator {
    std::string_view text;
    std::string_view not_followed_by;
  };
  static constexpr std::array<std::array<Operator, 4>, 8> kLevels = {{
      {{{"|", "|="}}},
      {{{"^", "="}}},
      {{{"&", "&="}}},
      {{{"==", ""}, {"!=", ""}}},
      {{{"<=", ""}, {">=", ""}, {"<", "<="}, {">", ">="}}},
      {{{"<<", "="}, {">>", "="}}},
      {{{"+", "+="}, {"-", "-="}}},
      {{{"*", "*="}, {"/", "="}, {"%", "="}}},
  }};

  // Folding in a loop groups from the left: "10 - 4 - 3" goes from 10 to 6 to 3. Each operand
  // comes from the next level, and behind the last one from power().
  Value binary_level(std::size_t level, bool live) {
    if (level == kLevels.size()) return power(live);
    Value left = binary_level(level + 1, live);
    while (!failed_) {
      const auto taken = std::ranges::find_if(kLevels[level], [&](const Operator& op) {
        // Rows shorter than four are filled with empty operators, which would match anywhere and
        // so must be skipped.
        return !op.text.empty() && take_alone(op.text, op.not_followed_by);
      });
      if (taken == kLevels[level].end()) break;
      left = binary(taken->text, left, binary_level(level + 1, live));
    }
    return left;
  }

  // Groups from the right: "2 ** 3 ** 2" is 2 ** 9, or 512. The base is a unary expression, so "-2
  // ** 2" gives 4. The recursion counts towards the nesting limit to bound long chains.
  Value power(bool live) {
    const Value base = unary(live);
    if (!take("**")) return base;
    if (!enter()) return std::nullopt;
    const Value exponent = power(live);
    leave();
    return binary("**", base, exponent);
  }

  Value unary(bool live) {
    skip();
    // Parentheses are reached through here too, so this one count bounds nested brackets as well
    // as runs of signs.
    if (!enter()) return std::nullopt;
    Value value;
    if (take("++") || take("--")) {
      const bool up = text_[at_ - 1] == '+';
      skip();
      if (at_ >= text_.size() || !is_shell_name_start(text_[at_])) {
        value = fail();
      } else {
        const std::string_view name = take_name();
        const Value current = live ? variable(name, std::nullopt) : Value(0);
        // Converted to unsigned, -1 is the largest value, and adding it wraps round to subtract
        // one.
        if (current) value = wrap(static_cast<std::uint64_t>(*current) + (up ? 1 : -1));
        if (live && value && variables_.assign) variables_.assign(name, std::nullopt, *value);
      }
    } else if (take_alone("-", "=")) {
      const Value operand = unary(live);
      // Subtracting from an unsigned 0 is defined for the smallest value as well, which maps to
      // itself.
      if (operand) value = wrap(0 - static_cast<std::uint64_t>(*operand));
    } else if (take_alone("+", "=")) {
      value = unary(live);
    } else if (take_alone("!", "=")) {
      const Value operand = unary(live);
      if (operand) value = *operand == 0 ? 1 : 0;
    } else if (take("~")) {
      const Value operand = unary(live);
      if (operand) value = ~*operand;
    } else {
      value = postfix(live);
    }
    leave();
    return value;
  }

  Value postfix(bool live) {
    skip();
    if (take("(")) {
      const Value value = comma(live);
      if (!take(")")) return fail();
      return value;
    }
    if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') return number();
    if (take("$")) {
      const bool braced = take("{");
      if (at_ >= text_.size() || !is_shell_name_start(text_[at_])) {
        // "$1", "$#", "$(…)": what the import reads as a name, nothing more.
        if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && !braced) {
          const std::string_view digit = text_.substr(at_++, 1);
          return variable(digit, std::nullopt);
        }
        return fail();
      }
      const std::string_view name = take_name();
      if (braced && !take("}")) return fail();
      return variable(name, std::nullopt);
    }
    if (const auto read = read_variable(live)) {
      const auto& [name, index, index_known] = *read;
      if (!index_known) return std::nullopt;
      Value value = variable(name, index);
      // The old value is the result: with i at 5, "i++" gives 5 and stores 6. The operator is read
      // even when nothing may be stored.
      if (take("++") || take("--")) {
        const bool up = text_[at_ - 1] == '+';
        if (value && live && variables_.assign) {
          variables_.assign(name, index, wrap(static_cast<std::uint64_t>(*value) + (up ? 1 : -1)));
        }
      }
      return value;
    }
    return fail();
  }

  // Takes the whole run of name characters, "#" and "@" first, so that "12ab" fails as one bad
  // number. "16#ff" gives base 16 and 15 * 16 + 15 = 255; "0x1F" is 31, "010" is 8, and "08" fails
  // because 8 is no octal digit.
  Value number() {
    std::size_t end = at_;
    while (end < text_.size() &&
           (is_shell_name_char(text_[end]) || text_[end] == '#' || text_[end] == '@')) {
      ++end;
    }
    std::string_view digits = text_.substr(at_, end - at_);
    at_ = end;
    int base = 10;
    if (const std::size_t hash = digits.find('#'); hash != std::string_view::npos) {
      base = 0;
      for (const char c : digits.substr(0, hash)) {
        // Testing the base before each further digit keeps it from overflowing on a long prefix.
        if (c < '0' || c > '9' || base > 64) return fail();
        base = base * 10 + (c - '0');
      }
      if (base < 2 || base > 64) return fail();
      digits = digits.substr(hash + 1);
    } else if (digits.starts_with("0x") || digits.starts_with("0X")) {
      base = 16;
      digits = digits.substr(2);
    } else if (digits.size() > 1 && digits.front() == '0') {
      base = 8;
    }
    if (digits.empty()) return fail();
    std::uint64_t value = 0;
    for (const char c : digits) {
      const int digit = digit_value(c, base);
      if (digit >= base) return fail();
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return wrap(value);
  }

  // The value of a variable: its text read as an expression, as bash reads it.
  Value variable(std::string_view name, std::optional<std::int64_t> index) {
    // A variable that cannot be looked up is unknown, which does not fail the reading; one with
    // empty text is 0.
    if (!variables_.value) return std::nullopt;
    const auto text = variables_.value(name, index);
    if (!text) return std::nullopt;
    if (text->empty()) return 0;
    // Ends a chain of variables that name each other, such as a variable whose text is its own
    // name.
    if (depth_ + 1 > kMaxShellNesting) return fail();
    // Without `assign`, an assignment inside a variable's text yields its value but stores
    // nothing.
    const ShellArithmeticVariables read_only{variables_.value, {}};
    return evaluate_arithmetic(*text, read_only, depth_ + 1);
  }

  Value binary(std::string_view op, Value left, Value right) {
    // Unknown operands make the result unknown before any rule on their values, such as the one on
    // zero divisors, is applied.
    if (failed_ || !left || !right) return std::nullopt;
    const std::int64_t a = *left;
    const std::int64_t b = *right;
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    if (op == "+") return wrap(ua + ub);
    if (op == "-") return wrap(ua - ub);
    if (op == "*") return wrap(ua * ub);
    if (op == "/" || op == "%") {
      if (b == 0) return fail();
      // The smallest value divided by -1 does not fit in 64 bits, so the quotient is a wrapping
      // negation and the remainder is 0 without dividing.
      if (b == -1) return op == "/" ? wrap(0 - ua) : 0;
      return op == "/" ? a / b : a % b;
    }
    if (op == "**") {
      if (b < 0) return fail();
      std::uint64_t result = 1;
      std::uint64_t square = ua;
      // Squares the base once per bit of the exponent, so a huge exponent takes at most 63 rounds.
      // For 3 ** 5, the bits 1 and 4 multiply 3 by 81 to give 243.
      for (std::uint64_t e = ub; e > 0; e >>= 1) {
        if (e & 1) result *= square;
        square *= square;
      }
      return wrap(result);
    }
    // Shifting by 64 or more is undefined in C++, so only the low six bits of the count are used:
    // "1 << 64" gives 1.
    if (op == "<<") return wrap(ua << (ub & 63));
    if (op == ">>") return a >> (ub & 63);
    if (op == "&") return a & b;
    if (op == "|") return a | b;
    if (op == "^") return a ^ b;
    if (op == "==") return a == b ? 1 : 0;
    if (op == "!=") return a != b ? 1 : 0;
    if (op == "<") return a < b ? 1 : 0;
    if (op == "<=") return a <= b ? 1 : 0;
    if (op == ">") return a > b ? 1 : 0;
    if (op == ">=") return a >= b ? 1 : 0;
    return fail();
  }

  std::string_view text_;
  const ShellArithmeticVariables& variables_;
  std::size_t depth_;
  std::size_t at_ = 0;
  // Once set it is never cleared; the loops stop on it and run() returns nothing.
  bool failed_ = false;
};

}  // namespace

std::optional<std::int64_t> evaluate_arithmetic(std::string_view expression,
                                                const ShellArithmeticVariables& variables,
                                                std::size_t depth) {
  // The caller gets the same empty result for too deep a nesting, a syntax error and an unknown
  // variable.
  if (depth > kMaxShellNesting) return std::nullopt;
  return ArithmeticReader(expression, variables, depth).run();
}

}  // namespace tesmari::engine::recipe
