/*
 * Decides shell tests in three values, with Unknown for an answer that the script's own values do
 * not settle. evaluate_test reads already expanded arguments through TestReader, whereas
 * evaluate_condition walks a parsed tree and expands operands on the way. Both share unary,
 * compare_numbers and the three-valued both, either and negate. Malformed tests come out as
 * Failure, while a stop raised during expansion is handed up unchanged as the error.
 */
#include "engine/recipe/shell_conditions.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "engine/recipe/shell_lexer.hpp"
#include "util/decimal.hpp"
#include "util/is_one_of.hpp"

namespace tesmari::engine::recipe {
namespace {

// Tests whose answer lies with the machine: is_unary accepts them so that they parse as operators,
// and unary then answers Unknown.
constexpr std::array<std::string_view, 21> kMachineTests = {
    "-a", "-b", "-c", "-d", "-e", "-f", "-g", "-h", "-k", "-p", "-r",
    "-s", "-t", "-u", "-w", "-x", "-O", "-G", "-L", "-N", "-S"};
constexpr std::array<std::string_view, 14> kBinary = {
    "=", "==", "!=", "<", ">", "-eq", "-ne", "-lt", "-le", "-gt", "-ge", "-nt", "-ot", "-ef"};

using util::is_one_of;

ShellStatus of(bool yes) {
  return yes ? ShellStatus::Success : ShellStatus::Failure;
}

// A known failure decides the conjunction even beside an Unknown, so it has to be tested first;
// either does the same with Success.
ShellStatus both(ShellStatus a, ShellStatus b) {
  if (a == ShellStatus::Failure || b == ShellStatus::Failure) return ShellStatus::Failure;
  if (a == ShellStatus::Unknown || b == ShellStatus::Unknown) return ShellStatus::Unknown;
  return ShellStatus::Success;
}

ShellStatus either(ShellStatus a, ShellStatus b) {
  if (a == ShellStatus::Success || b == ShellStatus::Success) return ShellStatus::Success;
  if (a == ShellStatus::Unknown || b == ShellStatus::Unknown) return ShellStatus::Unknown;
  return ShellStatus::Failure;
}

// "-n": known to be non-empty once any character outside a reference is there.
ShellStatus non_empty(const ShellText& text) {
  if (text.known()) return of(!text.text.empty());
  // The unknown spans are summed, and what lies beyond them is certain: a text of 6 characters
  // with one unknown span of 5 is Success, with a span of 6 it is Unknown.
  std::size_t inside = 0;
  for (const ShellText::Span& span : text.unknowns) inside += span.size;
  return inside < text.text.size() ? ShellStatus::Success : ShellStatus::Unknown;
}

// Blanks and tabs around the number are allowed, but the rest must be a plain decimal; expressions
// are accepted only by evaluate_condition, which asks the expander instead.
std::optional<std::int64_t> test_integer(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return util::parse_signed_decimal(text);
}

ShellStatus compare_numbers(std::string_view op, std::int64_t a, std::int64_t b) {
  if (op == "-eq") return of(a == b);
  if (op == "-ne") return of(a != b);
  if (op == "-lt") return of(a < b);
  if (op == "-le") return of(a <= b);
  if (op == "-gt") return of(a > b);
  return of(a >= b);
}

// The tests both readers share: one operand's unary test.
ShellStatus unary(std::string_view op, const ShellText& operand, ShellExpander& expander) {
  if (op == "-n") return non_empty(operand);
  if (op == "-z") return negate(non_empty(operand));
  if (op == "-v" && operand.known()) {
    const ShellVariables& variables = expander.variables();
    const ShellVariable* variable = variables.find(operand.text);
    const auto state = variable ? variable->state : ShellVariable::State::Inherited;
    // A variable without a record, or with an inherited one, may come from the environment, so the
    // answer is open unless its name is among the script names; then it counts as not set.
    if (state == ShellVariable::State::Inherited && !variables.is_script_name(operand.text)) {
      return ShellStatus::Unknown;
    }
    if (state == ShellVariable::State::Unknown) return ShellStatus::Unknown;
    return of(state == ShellVariable::State::Set);
  }
  return ShellStatus::Unknown;
}

// "[ … ]" over its arguments, by their number as POSIX has it, else by the grammar with
// "-a", "-o", "!" and parentheses.
class TestReader {
 public:
  TestReader(std::span<const ShellValuePtr> args, ShellExpander& expander)
      : args_(args), expander_(expander) {}

  // Up to four arguments are told apart by their count, which lets an operand look like an
  // operator: in "[ -n = -n ]" the middle "=" wins and two texts are compared. What no case claims
  // goes to the recursive reader, which must use up all arguments or the test fails.
  ShellStatus run() {
    switch (args_.size()) {
      case 0:
        return ShellStatus::Failure;
      case 1:
        return non_empty(text(0));
      case 2:
        if (is(0, "!")) return negate(non_empty(text(1)));
        if (is_unary(0)) return unary(word(0), text(1), expander_);
        return ShellStatus::Failure;
      case 3:
        if (is_binary(1)) return binary(0);
        // A fresh reader applies the rules for the smaller number: "! -z x" is judged as "-z x",
        // which is a Failure, so the result is Success.
        if (is(0, "!")) return negate(TestReader(args_.subspan(1), expander_).run());
        if (is(0, "(") && is(2, ")")) return non_empty(text(1));
        break;
      case 4:
        if (is(0, "!")) return negate(TestReader(args_.subspan(1), expander_).run());
        if (is(0, "(") && is(3, ")")) return TestReader(args_.subspan(1, 2), expander_).run();
        break;
      default:
        break;
    }
    const ShellStatus status = list(true);
    return failed_ || at_ != args_.size() ? ShellStatus::Failure : status;
  }

 private:
  const ShellText& text(std::size_t at) const { return args_[at]->text; }
  // An operand with an unknown part reads as an empty word here, so it is never taken for an
  // operator.
  std::string_view word(std::size_t at) const {
    return text(at).known() ? std::string_view(text(at).text) : std::string_view();
  }
  bool is(std::size_t at, std::string_view op) const {
    return at < args_.size() && text(at).known() && text(at).text == op;
  }
  bool is_unary(std::size_t at) const {
    const std::string_view op = word(at);
    return op == "-n" || op == "-z" || op == "-v" || op == "-o" || is_one_of(kMachineTests, op);
  }
  bool is_binary(std::size_t at) const { return at < args_.size() && is_one_of(kBinary, word(at)); }

  ShellStatus binary(std::size_t at) {
    const ShellText& left = text(at);
    const ShellText& right = text(at + 2);
    const std::string_view op = word(at + 1);
    // These compare files, so they stay open even when both names are known.
    if (op == "-nt" || op == "-ot" || op == "-ef") return ShellStatus::Unknown;
    if (!left.known() || !right.known()) return ShellStatus::Unknown;
    if (op == "=" || op == "==") return of(left.text == right.text);
    if (op == "!=") return of(left.text != right.text);
    if (op == "<") return of(left.text < right.text);
    if (op == ">") return of(left.text > right.text);
    const auto a = test_integer(left.text);
    const auto b = test_integer(right.text);
    if (!a || !b) return ShellStatus::Failure;  // "integer expression expected"
    return compare_numbers(op, *a, *b);
  }

  // "-o" of "-a" lists when `any`, else "-a" of terms.
  ShellStatus list(bool any) {
    // One function serves both levels: list(true) reads "-o" lists whose operands are "-a" lists
    // of terms, so "-a" binds tighter. Operands are read even after the result is settled, because
    // at_ must move past them.
    const auto operand = [&] { return any ? list(false) : term(); };
    ShellStatus status = operand();
    while (!failed_ && is(at_, any ? "-o" : "-a")) {
      ++at_;
      const ShellStatus next = operand();
      status = any ? either(status, next) : both(status, next);
    }
    return status;
  }

  ShellStatus term() {
    // failed_ sticks, and run turns it into Failure whatever status comes back. The nesting bound
    // covers "!" and "(" alike, since both return through here.
    if (at_ >= args_.size() || ++depth_ > kMaxShellNesting) {
      failed_ = true;
      return ShellStatus::Failure;
    }
    ShellStatus status = ShellStatus::Failure;
    if (is(at_, "!")) {
      ++at_;
      status = negate(term());
    } else if (is(at_, "(")) {
      ++at_;
      status = list(true);
      if (!is(at_, ")")) failed_ = true;
      ++at_;
    } else if (is_unary(at_) && at_ + 1 < args_.size()) {
      status = unary(word(at_), text(at_ + 1), expander_);
      at_ += 2;
    } else if (at_ + 2 < args_.size() && is_binary(at_ + 1)) {
      status = binary(at_);
      at_ += 3;
    } else {
      status = non_empty(text(at_));
      ++at_;
    }
    --depth_;
    return status;
  }

  std::span<const ShellValuePtr> args_;
  ShellExpander& expander_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  bool failed_ = false;
};

}  // namespace

ShellStatus negate(ShellStatus status) {
  switch (status) {
    case ShellStatus::Success:
      return ShellStatus::Failure;
    case ShellStatus::Failure:
      return ShellStatus::Success;
    case ShellStatus::Unknown:
      break;
  }
  return ShellStatus::Unknown;
}

ShellStatus evaluate_test(std::span<const ShellValuePtr> args, ShellExpander& expander) {
  return TestReader(args, expander).run();
}

std::expected<ShellStatus, ShellStop> evaluate_condition(const ShellCondition& expression,
                                                         ShellExpander& expander) {
  using Kind = ShellCondition::Kind;
  switch (expression.kind) {
    case Kind::Not: {
      if (!expression.left) return ShellStatus::Failure;
      auto inner = evaluate_condition(*expression.left, expander);
      if (!inner) return inner;
      return negate(*inner);
    }
    case Kind::And:
    case Kind::Or: {
      if (!expression.left || !expression.right) return ShellStatus::Failure;
      auto left = evaluate_condition(*expression.left, expander);
      if (!left) return left;
      // Expansion can assign variables, so a decided left side must return before the right one is
      // touched. An Unknown left side decides nothing, and both sides are then combined.
      const bool decided = expression.kind == Kind::And ? *left == ShellStatus::Failure
                                                        : *left == ShellStatus::Success;
      if (decided) return *left;
      auto right = evaluate_condition(*expression.right, expander);
      if (!right) return right;
      return expression.kind == Kind::And ? both(*left, *right) : either(*left, *right);
    }
    case Kind::Word:
    case Kind::Unary: {
      if (expression.words.empty()) return ShellStatus::Failure;
      auto operand = expander.text(expression.words.front());
      if (!operand) return std::unexpected(operand.error());
      if (expression.kind == Kind::Word) return non_empty((*operand)->text);
      return unary(expression.op, (*operand)->text, expander);
    }
    case Kind::Binary:
      break;
  }
  if (expression.words.size() != 2) return ShellStatus::Failure;
  const std::string& op = expression.op;
  if (op == "=~" || op == "-nt" || op == "-ot" || op == "-ef") return ShellStatus::Unknown;
  auto left = expander.text(expression.words[0]);
  if (!left) return std::unexpected(left.error());
  const ShellText& left_text = (*left)->text;
  if (op == "==" || op == "=" || op == "!=") {
    // The right side is expanded as a pattern, not as text. A match that yields no answer becomes
    // Unknown rather than a mismatch.
    auto pattern = expander.pattern(expression.words[1]);
    if (!pattern) return std::unexpected(pattern.error());
    if (!pattern->known || !left_text.known()) return ShellStatus::Unknown;
    const auto matched = pattern->pattern.matches(left_text.text, expander.pattern_budget());
    if (!matched) return ShellStatus::Unknown;
    // For "!=" the comparison with false flips the result: a match gives true == false, which is a
    // Failure.
    return of(*matched == (op != "!="));
  }
  auto right = expander.text(expression.words[1]);
  if (!right) return std::unexpected(right.error());
  const ShellText& right_text = (*right)->text;
  if (!left_text.known() || !right_text.known()) return ShellStatus::Unknown;
  if (op == "<") return of(left_text.text < right_text.text);
  if (op == ">") return of(left_text.text > right_text.text);
  // Numeric operands are arithmetic expressions here, so "[[ 1+1 -eq 2 ]]" is a Success, while
  // test_integer would refuse the "1+1".
  const auto a = expander.arithmetic(left_text.text);
  const auto b = expander.arithmetic(right_text.text);
  if (!a || !b) return ShellStatus::Unknown;
  return compare_numbers(op, *a, *b);
}

}  // namespace tesmari::engine::recipe
