/*
 * Follows a launch script without running its programs until it meets a server command, and keeps
 * that command with the variables and folder in force there. The script is parsed up to its end or
 * first syntax error; then run_list, run_and_or, run_pipeline and run_command walk the tree,
 * handing back an Outcome whose flow says how control leaves. run_simple expands words, dispatch
 * sorts functions, builtins and programs, and run_external recognises servers. Unknown statuses
 * are followed as failures and noted. Once stopped_ is set, no further command may run.
 */
#include "engine/recipe/shell_evaluator.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/recipe/command_recognisers.hpp"
#include "engine/recipe/server_command.hpp"
#include "engine/recipe/shell_conditions.hpp"
#include "engine/recipe/shell_expander.hpp"
#include "engine/recipe/shell_grammar.hpp"
#include "engine/recipe/shell_names.hpp"
#include "engine/recipe/shell_script_names.hpp"
#include "engine/recipe/shell_variables.hpp"
#include "util/is_one_of.hpp"
#include "util/overloaded.hpp"

namespace tesmari::engine::recipe {
namespace {

// How control leaves a command. Break and Continue are used up by run_rounds, Return by
// call_function, and Exit by in_subshell or the main loop in run. Stop passes through them all
// without restoring variables or functions.
enum class Flow : unsigned char { Next, Break, Continue, Return, Exit, Stop };

struct Outcome {
  Flow flow = Flow::Next;
  ShellStatus status = ShellStatus::Success;
  std::size_t levels = 0;  // of "break N" and "continue N"
};

Outcome with_status(ShellStatus status) {
  return Outcome{Flow::Next, status, 0};
}

// Programs whose exit status tells something about the machine: their answer is
// Unknown wherever a test reads it.
constexpr auto kProbes = std::to_array<std::string_view>({
    "curl",   "docker",   "egrep", "fgrep",     "getent", "grep",       "hash",  "id",    "lsmod",
    "lsof",   "lspci",    "nc",    "netstat",   "nvcc",   "nvidia-smi", "pgrep", "pidof", "ping",
    "podman", "rocm-smi", "ss",    "systemctl", "type",   "wget",       "which",
});
// Builtins that change nothing the import reads and succeed.
constexpr auto kQuietBuiltins = std::to_array<std::string_view>({
    "alias",   "bind",    "caller", "complete", "dirs",   "disown",  "echo",   "enable", "fc",
    "help",    "history", "jobs",   "kill",     "logout", "popd",    "printf", "shopt",  "sleep",
    "suspend", "times",   "trap",   "ulimit",   "umask",  "unalias", "wait",
});
constexpr auto kShells = std::to_array<std::string_view>({"bash", "sh", "dash", "zsh", "ksh"});
// Words shaped like assignments behind one of these names are parsed as assignments instead of
// plain arguments; run_simple makes that choice.
constexpr auto kDeclarations =
    std::to_array<std::string_view>({"export", "declare", "typeset", "local", "readonly"});

using util::is_one_of;

// Guards two cases at once: the null slot that a declaration's assignment leaves in the fields,
// and a text with an unknown part.
std::optional<std::string_view> known_text(const ShellValuePtr& value) {
  if (!value || !value->text.known()) return std::nullopt;
  return std::string_view(value->text.text);
}

// Whether a word holds a pattern that bash would match against file names.
bool has_glob(const ShellWord& word) {
  return std::ranges::any_of(word.parts, [](const ShellWordPart& part) {
    const auto* literal = std::get_if<ShellLiteral>(&part);
    // A quoted "*" stands for itself, so only unquoted literals are searched.
    return literal && !literal->quoted && literal->text.find_first_of("*?[") != std::string::npos;
  });
}

std::string nesting_refusal() {
  return fmt::format(
      "the script's calls, evals, substitutions and compound commands nest deeper "
      "than {} levels",
      kMaxEvaluationDepth);
}

// The number of the line (from 1) of each offset of the script.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) {
    starts_.push_back(0);
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\n') starts_.push_back(at + 1);
    }
  }
  std::size_t line(std::size_t offset) const {
    return static_cast<std::size_t>(std::ranges::upper_bound(starts_, offset) - starts_.begin());
  }

 private:
  std::vector<std::size_t> starts_;
};

// "NAME=value" and its forms, with the value expanded.
struct Assignment {
  struct Element {
    std::optional<std::string> key;  // of "[key]=value"
    ShellValuePtr value;
  };
  // evaluate_assignment fills either value or elements, so value is null for an array.
  std::string name;
  std::optional<std::string> subscript;
  bool append = false;
  ShellValuePtr value;                           // a scalar's
  std::optional<std::vector<Element>> elements;  // an array's
};

// The body is shared, so a call can keep it alive while the script redefines or unsets the name,
// and copying the table for a subshell copies no trees.
struct Function {
  std::shared_ptr<const ShellCommand> body;
  std::size_t offset = 0;
};

// A command that looked like a server's, and why the import does not take it.
struct Candidate {
  std::size_t offset = 0;
  std::string text;
  std::string reason;
};

// One instance serves one run, since run() moves the collected result out. It is the host of its
// own expander, so expansion and execution can call each other; depth_ bounds the nesting of
// run_text, run_command and call_function together.
class ScriptEvaluator final : public ShellExpansionHost {
 public:
  explicit ScriptEvaluator(std::string_view script) : script_(script), lines_(script) {}

  ScriptRun run();

  bool run_substitution(const ShellSubstitution& substitution) override;
  void refuse(std::string reason) override;

 private:
  // This is the flow alone; stopped_ itself is set by refuse and by run_external.
  Outcome stop() { return Outcome{Flow::Stop, ShellStatus::Unknown, 0}; }
  std::size_t line(std::size_t offset) const { return lines_.line(offset); }
  void refuse_at(std::size_t offset, const std::string& reason) {
    refuse(fmt::format("line {}: {}", line(offset), reason));
  }
  void note(std::size_t offset, const std::string& text);
  void read_line(std::size_t begin, std::size_t end);
  void consider(std::size_t offset, std::string text, std::string reason);
  void skipped(const ShellList& body, const std::string& reason);
  std::optional<Candidate> server_in(const ShellList& list) const;
  std::optional<Candidate> server_in(const ShellCommand& command) const;
  ScriptSetting setting() const;

  Outcome run_text(std::string_view text, std::size_t base, bool exact);
  Outcome in_subshell(const std::function<Outcome()>& body);
  Outcome run_list(const ShellList& list);
  Outcome run_condition(const ShellList& list);
  Outcome run_and_or(const ShellAndOr& and_or);
  Outcome run_pipeline(const ShellPipeline& pipeline);
  Outcome run_command(const ShellCommand& command);
  Outcome run_simple(const ShellSimpleCommand& command);
  Outcome run_if(const ShellIf& node);
  Outcome run_case(const ShellCase& node);
  Outcome run_for(const ShellFor& node);
  Outcome run_arithmetic_for(const ShellArithmeticFor& node);
  Outcome run_loop(const ShellLoop& node);
  // What a loop does before a round: whether the round runs, or the outcome it leaves
  // the loop with (a stop, an exit in its test).
  struct Round {
    bool run = false;
    std::optional<Outcome> leave = {};
  };
  // Runs a loop's rounds as bash does ("break N", "continue N", bounded rounds).
  Outcome run_rounds(const ShellSource& source, const ShellList& body,
                     const std::function<Round()>& before);
  // Names a loop the import does not follow, and a server its body would start.
  void not_followed(const ShellSource& source, std::string_view why, const ShellList& body);

  // An assignment written before a command, which holds for that command only: a function gets it
  // as an exported local, a server as inline_env.
  struct Prefix {
    std::string name;
    ShellValuePtr value;
  };
  // fields and declared run in parallel: an index holds either a field or, for an assignment
  // behind a declaration builtin, a null field and the parsed assignment. Both must keep the same
  // length, because declare indexes them together.
  struct Call {
    const ShellSimpleCommand* command = nullptr;
    std::vector<ShellValuePtr> fields;
    std::vector<std::optional<Assignment>> declared;  // beside `fields` for declarations
    std::vector<Prefix> prefix;
  };
  Outcome dispatch(Call& call, std::size_t from, bool functions, bool builtins);
  Outcome run_external(Call& call, std::size_t from);
  Outcome call_function(const Function& function, Call& call, std::size_t from);
  Outcome declare(Call& call, std::string_view name);
  Outcome run_shell_text(Call& call, std::size_t from);

  std::expected<Assignment, ShellStop> evaluate_assignment(const ShellWord& word);
  bool apply(const Assignment& assignment);
  bool check_array(const std::string& name, const ShellArray& array);

  // Only a view is kept, so the script's text must outlive the evaluator.
  std::string_view script_;
  LineIndex lines_;
  ShellVariables variables_;
  ShellExpander expander_{variables_, *this};
  std::unordered_map<std::string, Function> functions_;
  // Bodies that were called at least once; at the end, run searches only the others for a server.
  std::unordered_set<const ShellCommand*> called_;
  // The functions whose bodies a search for a server is in, so that it ends.
  mutable std::unordered_set<const ShellCommand*> scanning_;
  bool allexport_ = false;
  // The latest cd or pushd with its line, as it stands in the script.
  std::optional<std::string> folder_change_;
  std::size_t condition_depth_ = 0;  // > 0 while the test of an if, while or until runs
  std::size_t loop_depth_ = 0;
  std::size_t depth_ = 0;
  std::size_t steps_ = 0;
  std::size_t guesses_ = 0;  // how often an unknown status was taken as a failure
  bool stopped_ = false;
  // The first match marked as a fallback; it becomes the server only when the run ends with
  // neither a server nor a refusal.
  std::optional<ScriptServer> fallback_;
  // Serves only the message for a run that found no server.
  std::optional<Candidate> candidate_;
  std::unordered_set<std::string> noted_;
  // The commands that gave values, as offsets of the script ([first, last]).
  std::vector<std::pair<std::size_t, std::size_t>> read_;
  // The texts of evals and of "bash -c", which the trees read from them point into.
  std::deque<std::string> texts_;
  ScriptRun run_;
};

// Only the first reason is kept. Nothing is thrown, so the caller has to return stop() or false
// itself to end the evaluation.
void ScriptEvaluator::refuse(std::string reason) {
  if (!run_.refusal) run_.refusal = std::move(reason);
  stopped_ = true;
}

// The full text, line number included, is the key, so a command that runs in many rounds of a loop
// is reported once.
void ScriptEvaluator::note(std::size_t offset, const std::string& text) {
  std::string full = fmt::format("line {}: {}", line(offset), text);
  if (noted_.insert(full).second) run_.notes.push_back(std::move(full));
}

// Turns the half-open range [begin, end) into its first and last offset: 10 and 25 are stored as
// 10 and 24, and an empty range as begin twice. Only the latest entry is compared, which is enough
// for a command that is repeated directly.
void ScriptEvaluator::read_line(std::size_t begin, std::size_t end) {
  if (!read_.empty() && read_.back().first == begin) return;
  read_.emplace_back(begin, end > begin ? end - 1 : begin);
}

// The earliest place in the script wins, not the first one reported; on equal offsets the reason
// given first stays.
void ScriptEvaluator::consider(std::size_t offset, std::string text, std::string reason) {
  if (candidate_ && candidate_->offset <= offset) return;
  candidate_ = Candidate{offset, std::move(text), std::move(reason)};
}

// Searches a body that was not run, so that a server in it can still be named when the run finds
// none.
void ScriptEvaluator::skipped(const ShellList& body, const std::string& reason) {
  if (const auto server = server_in(body)) consider(server->offset, server->text, reason);
}

std::optional<Candidate> ScriptEvaluator::server_in(const ShellList& list) const {
  for (const ShellListItem& item : list.items) {
    for (const ShellPipeline& pipeline : item.and_or.pipelines) {
      for (const ShellCommand& command : pipeline.commands) {
        if (auto found = server_in(command)) return found;
      }
    }
  }
  return std::nullopt;
}

// Searches the tree without running or expanding it: words are compared as they are written, and
// fallback matches do not count. The reason is left empty, as the caller knows why the command was
// not reached.
std::optional<Candidate> ScriptEvaluator::server_in(const ShellCommand& command) const {
  const auto in_lists =
      [&](std::initializer_list<const ShellList*> lists) -> std::optional<Candidate> {
    for (const ShellList* list : lists) {
      if (list == nullptr) continue;
      if (auto found = server_in(*list)) return found;
    }
    return std::nullopt;
  };
  return std::visit(util::Overloaded{
                        [&](const ShellSimpleCommand& simple) -> std::optional<Candidate> {
                          std::vector<std::string> words;
                          for (const ShellWord& word : simple.words)
                            words.push_back(word_source_text(word));
                          if (const auto server = find_server(words); server && !server->fallback) {
                            return Candidate{simple.source.offset, simple.source.text(), {}};
                          }
                          // A call of a function the script defined: the server may stand in it.
                          const auto function =
                              words.empty() ? functions_.end() : functions_.find(words.front());
                          // insert reports failure when this body is already being searched, which
                          // ends the walk on a recursive function. The erase afterwards lets
                          // another call of the same function be searched again.
                          if (function == functions_.end() || !function->second.body ||
                              !scanning_.insert(function->second.body.get()).second) {
                            return std::nullopt;
                          }
                          auto found = server_in(*function->second.body);
                          scanning_.erase(function->second.body.get());
                          return found;
                        },
                        [&](const ShellIf& node) -> std::optional<Candidate> {
                          for (const ShellIf::Branch& branch : node.branches) {
                            if (auto found = in_lists({&branch.condition, &branch.body}))
                              return found;
                          }
                          return node.otherwise ? server_in(*node.otherwise) : std::nullopt;
                        },
                        [&](const ShellCase& node) -> std::optional<Candidate> {
                          for (const ShellCase::Item& item : node.items) {
                            if (auto found = server_in(item.body)) return found;
                          }
                          return std::nullopt;
                        },
                        [&](const ShellFor& node) { return server_in(node.body); },
                        [&](const ShellArithmeticFor& node) { return server_in(node.body); },
                        [&](const ShellLoop& node) {
                          return in_lists({&node.condition, &node.body});
                        },
                        [&](const ShellSelect& node) { return server_in(node.body); },
                        [&](const ShellGroup& node) { return server_in(node.body); },
                        [&](const ShellFunction& node) -> std::optional<Candidate> {
                          return node.body ? server_in(*node.body) : std::nullopt;
                        },
                        [](const auto&) -> std::optional<Candidate> { return std::nullopt; },
                    },
                    command.node);
}

// Takes a snapshot of the live state. For a server found during the run it must be called before
// any subshell or function is left, because leaving brings older values back.
ScriptSetting ScriptEvaluator::setting() const {
  ScriptSetting setting;
  for (const auto& [name, variable] : variables_.exported()) {
    if (variable->value) setting.exported.emplace_back(name, variable->value->text);
  }
  for (const std::string_view name : kScriptRecipeVariables) {
    const ShellVariable* variable = variables_.find(name);
    if (variable && variable->state == ShellVariable::State::Set && variable->value) {
      setting.variables.emplace(std::string(name), variable->value->text);
    }
  }
  for (const auto& [first, last] : read_) setting.read_lines.push_back({line(first), line(last)});
  setting.folder_change = folder_change_;
  return setting;
}

ScriptRun ScriptEvaluator::run() {
  // bash reads and runs one complete command at a time: the commands before a syntax error
  // run; the script ends at it.
  ShellParser parser(script_, 0, true, 0);
  std::vector<ShellList> commands;
  std::optional<ShellSyntaxError> error;
  while (true) {
    auto command = parser.next_command();
    if (!command) {
      error = std::move(command.error());
      break;
    }
    if (!*command) break;
    commands.push_back(std::move(**command));
  }
  // The commands are all parsed before the first one runs, because the variable table needs the
  // names of the whole script to tell its unset variables from those the environment may hold.
  variables_.set_script_names(script_names(commands));
  for (const ShellList& command : commands) {
    if (run_list(command).flow != Flow::Next) break;
  }
  // A server found before the error stands: stopped_ is then set and the error is dropped.
  if (error && !stopped_) {
    refuse_at(error->offset,
              error->message + ": bash stops reading the script there, before a server starts");
  }
  if (!run_.server && !run_.refusal) {
    if (fallback_) {
      run_.server = std::move(fallback_);
      run_.setting = setting();
    } else {
      for (const auto& [name, function] : functions_) {
        // Only functions without a recorded call are searched. consider then lets the earliest
        // place win among them and the candidates met during the run.
        if (called_.contains(function.body.get()) || !function.body) continue;
        if (const auto server = server_in(*function.body)) {
          consider(server->offset, server->text,
                   fmt::format("stands in the function {}, which the script does not call where "
                               "the import can see it",
                               name));
        }
      }
      if (candidate_) {
        run_.unread_server =
            fmt::format("line {}: no server command that the import reads: `{}` {}",
                        line(candidate_->offset), candidate_->text, candidate_->reason);
      }
    }
  }
  return std::move(run_);
}

// Runs the text of a substitution in a subshell, so what it sets is gone afterwards. The condition
// count is reset meanwhile, because otherwise a test around the substitution would turn the status
// of ordinary programs inside it into Unknown and suppress notes. False is returned only for a
// stop.
bool ScriptEvaluator::run_substitution(const ShellSubstitution& substitution) {
  const std::size_t condition = condition_depth_;
  condition_depth_ = 0;
  const Outcome out = in_subshell(
      [&] { return run_text(substitution.text, substitution.offset, substitution.exact_offsets); });
  condition_depth_ = condition;
  return out.flow != Flow::Stop;
}

// Parses and runs one command at a time, so the commands before a syntax error take effect. Unlike
// in the script itself, the error is no refusal: it gives a note and a Failure, and the script
// goes on behind the text.
Outcome ScriptEvaluator::run_text(std::string_view text, std::size_t base, bool exact) {
  // depth_ is not lowered on this path because a refusal ends the run.
  if (++depth_ > kMaxEvaluationDepth) {
    refuse_at(base, nesting_refusal());
    return stop();
  }
  ShellParser parser(text, base, exact, 0);
  Outcome out;
  while (!stopped_) {
    auto command = parser.next_command();
    if (!command) {
      note(command.error().offset,
           fmt::format("`{}` does not read as bash: {}; the import reads no further in it",
                       brief_source(text), command.error().message));
      out = with_status(ShellStatus::Failure);
      break;
    }
    if (!*command) break;
    out = run_list(**command);
    if (out.flow != Flow::Next) break;
  }
  --depth_;
  return stopped_ ? stop() : out;
}

// Saves what a subshell may change and puts it back: variables through the paired begin and end
// calls, the rest by copy. Flow ends at this boundary, so "(exit 1)" leaves only a Failure status
// and the outer script goes on. Steps, guesses, notes and candidates are not restored, as they
// belong to the whole run.
Outcome ScriptEvaluator::in_subshell(const std::function<Outcome()>& body) {
  variables_.begin_subshell();
  auto functions = functions_;
  const bool allexport = allexport_;
  auto folder = folder_change_;
  const std::size_t loops = loop_depth_;
  Outcome out = body();
  if (out.flow == Flow::Stop) return out;  // the state the server started in stays
  variables_.end_subshell();
  functions_ = std::move(functions);
  allexport_ = allexport;
  folder_change_ = std::move(folder);
  loop_depth_ = loops;
  out.flow = Flow::Next;
  return out;
}

Outcome ScriptEvaluator::run_list(const ShellList& list) {
  Outcome out;
  for (const ShellListItem& item : list.items) {
    if (item.background) {
      // A background command cannot change the shell that started it, hence the subshell. It is
      // followed at once and in place, so a server started with "&" still ends the search;
      // otherwise its status is replaced by Success.
      out = in_subshell([&] { return run_and_or(item.and_or); });
      if (out.flow == Flow::Stop) return out;
      out = Outcome{};
    } else {
      out = run_and_or(item.and_or);
      if (out.flow != Flow::Next) return out;
    }
  }
  return out;
}

// While the count is above 0, ordinary programs answer Unknown instead of Success, and run_and_or
// leaves out its notes because the caller reports the condition as a whole.
Outcome ScriptEvaluator::run_condition(const ShellList& list) {
  ++condition_depth_;
  Outcome out = run_list(list);
  --condition_depth_;
  return out;
}

Outcome ScriptEvaluator::run_and_or(const ShellAndOr& and_or) {
  Outcome out = run_pipeline(and_or.pipelines.front());
  bool noted = false;
  for (std::size_t at = 1; at < and_or.pipelines.size(); ++at) {
    if (out.flow != Flow::Next) return out;
    ShellStatus status = out.status;
    if (status == ShellStatus::Unknown) {
      // The guess is counted so that run_if and run_loop can tell a status that rests on one: with
      // "grep x f || true", grep is taken as failed, true runs, and the list ends in a Success
      // that is not certain.
      ++guesses_;
      if (condition_depth_ == 0 && !noted) {
        note(and_or.source.offset,
             fmt::format("`{}` depends on what the import cannot know; the recipe follows it as "
                         "if `{}` failed",
                         and_or.source.text(), and_or.pipelines[at - 1].source.text()));
        noted = true;
      }
      status = ShellStatus::Failure;
    }
    // or_before[at - 1] is the operator in front of pipeline at. A skipped pipeline leaves out as
    // it was, so the earlier status carries on: in "false && a || b", a is skipped and b still
    // sees the Failure of false.
    const bool run_next =
        and_or.or_before[at - 1] ? status == ShellStatus::Failure : status == ShellStatus::Success;
    if (run_next) out = run_pipeline(and_or.pipelines[at]);
  }
  return out;
}

Outcome ScriptEvaluator::run_pipeline(const ShellPipeline& pipeline) {
  Outcome out;
  if (pipeline.commands.size() == 1) {
    out = run_command(pipeline.commands.front());
  } else {
    // The members of a real pipeline run in subshells from left to right, and the last one gives
    // the status. A lone command, by contrast, runs in the current shell, where its assignments
    // have to stay.
    for (const ShellCommand& command : pipeline.commands) {
      out = in_subshell([&] { return run_command(command); });
      if (out.flow == Flow::Stop) return out;
    }
  }
  // Only a pipeline that ended normally is negated; the status carried by an exit or return stays
  // as given.
  if (pipeline.negated && out.flow == Flow::Next) out.status = negate(out.status);
  return out;
}

Outcome ScriptEvaluator::run_command(const ShellCommand& command) {
  if (stopped_) return stop();
  // One counter covers texts, commands and function calls, so recursion through any mix of them
  // meets the same bound.
  if (++depth_ > kMaxEvaluationDepth) {
    refuse_at(command.offset, nesting_refusal());
    return stop();
  }
  Outcome out = std::visit(
      util::Overloaded{
          [&](const ShellSimpleCommand& simple) { return run_simple(simple); },
          [&](const ShellIf& node) { return run_if(node); },
          [&](const ShellCase& node) { return run_case(node); },
          [&](const ShellFor& node) { return run_for(node); },
          [&](const ShellArithmeticFor& node) { return run_arithmetic_for(node); },
          [&](const ShellLoop& node) { return run_loop(node); },
          [&](const ShellSelect& node) {
            note(node.source.offset, fmt::format("`{}` waits for the user's choice; the import "
                                                 "does not follow it",
                                                 node.source.text()));
            skipped(node.body, fmt::format("stands in `{}` (line {}), which waits for the user's "
                                           "choice",
                                           node.source.text(), line(node.source.offset)));
            return Outcome{};
          },
          [&](const ShellGroup& node) {
            if (node.subshell) return in_subshell([&] { return run_list(node.body); });
            return run_list(node.body);
          },
          [&](const ShellFunction& node) {
            // A definition only records the body, replacing an earlier one of the same name;
            // nothing in it runs until a call.
            functions_[node.name] = Function{node.body, command.offset};
            return Outcome{};
          },
          [&](const ShellConditional& node) {
            if (!node.expression) return with_status(ShellStatus::Failure);
            const auto status = evaluate_condition(*node.expression, expander_);
            return status ? with_status(*status) : stop();
          },
          [&](const ShellArithmeticCommand& node) {
            const auto value = expander_.arithmetic(node.expression);
            // A refusal during arithmetic shows in stopped_, not in the empty result, so it has to
            // be asked for before an empty result is read as merely unknown.
            if (stopped_) return stop();
            if (!value) return with_status(ShellStatus::Unknown);
            return with_status(*value != 0 ? ShellStatus::Success : ShellStatus::Failure);
          },
      },
      command.node);
  --depth_;
  // Asked once more because a refusal deeper down may have come back as an ordinary outcome.
  if (stopped_) return stop();
  return out;
}

// Passes over a branch whose condition is uncertain as if it were false and puts it aside. Once a
// later branch with a certain test is chosen, or else, or none, settle notes the uncertain ones
// and searches their bodies for a server. With "if grep x f" followed by "elif true", the elif
// body is followed and the first branch is noted.
Outcome ScriptEvaluator::run_if(const ShellIf& node) {
  std::vector<const ShellIf::Branch*> uncertain;
  const auto settle = [&](const std::string& followed) {
    for (const ShellIf::Branch* branch : uncertain) {
      note(branch->source.offset,
           fmt::format("`{}` depends on what the import cannot know; the recipe follows {}",
                       branch->source.text(), followed));
      skipped(branch->body, fmt::format("stands in a branch of `{}` (line {}), which depends on "
                                        "what the import cannot know",
                                        branch->source.text(), line(branch->source.offset)));
    }
  };
  for (const ShellIf::Branch& branch : node.branches) {
    const std::size_t guesses = guesses_;
    const Outcome test = run_condition(branch.condition);
    if (test.flow != Flow::Next) return test;
    // Comparing the counter with its earlier value finds guesses made inside the condition, where
    // the final status may look certain.
    if (test.status == ShellStatus::Unknown || guesses_ != guesses) {
      uncertain.push_back(&branch);
      continue;
    }
    if (test.status == ShellStatus::Success) {
      settle(fmt::format("its `{}` branch", branch.source.text()));
      return run_list(branch.body);
    }
  }
  if (node.otherwise) {
    settle("its `else` branch");
    return run_list(*node.otherwise);
  }
  settle("none of its branches");
  return Outcome{};
}

Outcome ScriptEvaluator::run_case(const ShellCase& node) {
  auto subject = expander_.text(node.subject);
  if (!subject) return stop();
  const ShellText& text = (*subject)->text;
  std::vector<const ShellCase::Item*> uncertain;
  // Writes one note for the whole case, however many items were uncertain, but searches each of
  // their bodies for a server.
  const auto settle = [&](const std::string& followed) {
    if (uncertain.empty()) return;
    note(node.source.offset, fmt::format("`{}` depends on what the import cannot know; the "
                                         "recipe follows {}",
                                         node.source.text(), followed));
    for (const ShellCase::Item* item : uncertain) {
      skipped(item->body, fmt::format("stands in a branch of `{}` (line {}), which depends on "
                                      "what the import cannot know",
                                      node.source.text(), line(node.source.offset)));
    }
  };
  bool falling = false;  // into the next body after ";&"
  for (std::size_t at = 0; at < node.items.size(); ++at) {
    const ShellCase::Item& item = node.items[at];
    // After ";&" the next body runs without a look at its patterns: matched starts out true and
    // the pattern loop ends at once.
    bool matched = falling;
    bool unknown = false;
    for (const ShellWord& word : item.patterns) {
      if (matched) break;
      auto pattern = expander_.pattern(word);
      if (!pattern) return stop();
      // A lone "*" matches whatever the subject is, so it must be tested before known() is;
      // otherwise a default branch could not be followed for an unknown subject.
      if (is_plain_word(word, "*")) {
        matched = true;
      } else if (!pattern->known || !text.known()) {
        // An open pattern does not end the loop: a later pattern of the same item may match for
        // certain, and matched then outweighs unknown.
        unknown = true;
      } else {
        const auto match = pattern->pattern.matches(text.text, expander_.pattern_budget());
        if (!match) {
          unknown = true;
        } else {
          matched = *match;
        }
      }
    }
    if (!matched) {
      if (unknown) uncertain.push_back(&item);
      continue;
    }
    // The items passed over so far are reported at the match and then cleared, so that after ";;&"
    // a second match reports only those that came in between.
    if (!falling) settle(fmt::format("its `{})` branch", item.text));
    uncertain.clear();
    Outcome out = item.body.items.empty() ? Outcome{} : run_list(item.body);
    if (out.flow != Flow::Next) return out;
    if (item.terminator == ";&") {
      falling = true;
      continue;
    }
    falling = false;
    // After ";;&" the patterns of the following items are tried as well; otherwise the case ends
    // here with the outcome of this body.
    if (item.terminator != ";;&") return out;
  }
  settle("none of its branches");
  return Outcome{};
}

void ScriptEvaluator::not_followed(const ShellSource& source, std::string_view why,
                                   const ShellList& body) {
  note(source.offset, fmt::format("`{}` {}", source.text(), why));
  skipped(body, fmt::format("stands in the loop `{}` (line {}), which the import does not follow",
                            source.text(), line(source.offset)));
}

Outcome ScriptEvaluator::run_rounds(const ShellSource& source, const ShellList& body,
                                    const std::function<Round()>& before) {
  ++loop_depth_;
  Outcome out;
  for (std::size_t rounds = 0;; ++rounds) {
    const Round round = before();
    if (round.leave) {
      out = *round.leave;
      break;
    }
    if (!round.run) break;
    // The bound is tested after before() has asked for another round, so a loop of exactly
    // kMaxLoopRounds rounds is still accepted. Rounds also count as steps, which bounds nested
    // loops together with the commands in them.
    if (rounds >= kMaxLoopRounds || ++steps_ > kMaxShellSteps) {
      refuse_at(source.offset, fmt::format("the loop `{}` runs more than {} rounds", source.text(),
                                           kMaxLoopRounds));
      out = stop();
      break;
    }
    out = run_list(body);
    if (out.flow == Flow::Break || out.flow == Flow::Continue) {
      // "break 2" arrives with levels 2: this loop lowers it to 1 and ends, and the loop around it
      // sees 1 and ends too. "continue 2" takes the same way, except that the outer loop then goes
      // on with its next round.
      if (out.levels > 1) {
        --out.levels;  // the loops around this one go on with it
        break;
      }
      const bool ends = out.flow == Flow::Break;
      out = Outcome{};
      if (ends) break;
    } else if (out.flow != Flow::Next) {
      break;
    }
  }
  --loop_depth_;
  return out;
}

Outcome ScriptEvaluator::run_for(const ShellFor& node) {
  constexpr std::string_view kUnknownWords =
      "goes over words that only a run of the script knows; the import does not follow the loop";
  std::vector<ShellValuePtr> words;
  if (node.words) {
    for (const ShellWord& word : *node.words) {
      // What a glob matches depends on the machine's files, so a single such word is enough to
      // give up the whole loop.
      if (has_glob(word)) {
        not_followed(node.source, kUnknownWords, node.body);
        return Outcome{};
      }
      auto fields = expander_.fields(word);
      if (!fields) return stop();
      words.insert(words.end(), fields->begin(), fields->end());
    }
  } else if (variables_.positional().known) {
    words = variables_.positional().words;
  } else {
    not_followed(node.source, kUnknownWords, node.body);
    return Outcome{};
  }
  // The words are checked before the first round, so the body never runs for some of them only to
  // meet an unknown one later.
  if (std::ranges::any_of(words, [](const ShellValuePtr& word) { return !word->text.known(); })) {
    not_followed(node.source, kUnknownWords, node.body);
    return Outcome{};
  }
  // words is a copy of its own, so a "set" or "shift" in the body does not change which rounds
  // follow.
  std::size_t next = 0;
  return run_rounds(node.source, node.body, [&] {
    if (next == words.size()) return Round{};
    variables_.assign(node.name, words[next++]);
    if (allexport_) variables_.declare(node.name, true, false);
    return Round{true};
  });
}

Outcome ScriptEvaluator::run_arithmetic_for(const ShellArithmeticFor& node) {
  constexpr std::string_view kUnknownCount =
      "counts with values that only a run of the script knows; the import does not follow the "
      "loop";
  if (!node.init.empty() && !expander_.arithmetic(node.init)) {
    not_followed(node.source, kUnknownCount, node.body);
    return Outcome{};
  }
  bool first = true;
  bool unknown = false;
  const Outcome out = run_rounds(node.source, node.body, [&] {
    // The step runs at the start of each round but the first, and not at the end of the body, so a
    // round cut short by "continue" still reaches it.
    if (!first && !node.step.empty()) expander_.arithmetic(node.step);
    const bool was_first = std::exchange(first, false);
    // A blank condition counts as 1, so such a loop ends only through its body or the limit on
    // rounds.
    const auto test = node.condition.find_first_not_of(" \t") == std::string::npos
                          ? std::optional<std::int64_t>(1)
                          : expander_.arithmetic(node.condition);
    // An unknown first test lets no round run, because value_or(0) reads as false; the flag then
    // has the loop reported once run_rounds is back.
    unknown = !test && was_first;
    return Round{test.value_or(0) != 0};
  });
  if (unknown) not_followed(node.source, kUnknownCount, node.body);
  return out;
}

Outcome ScriptEvaluator::run_loop(const ShellLoop& node) {
  return run_rounds(node.source, node.body, [&]() -> Round {
    const std::size_t guesses = guesses_;
    const Outcome test = run_condition(node.condition);
    if (test.flow != Flow::Next) return Round{false, test};
    // A test that is open, or rests on a guess, ends the loop at this point, even after earlier
    // rounds. The body is then only searched for a server.
    if (test.status == ShellStatus::Unknown || guesses_ != guesses) {
      note(node.source.offset,
           fmt::format("`{}` depends on what the import cannot know; the recipe follows it as "
                       "if the loop ended there",
                       node.source.text()));
      skipped(node.body, fmt::format("stands in the loop `{}` (line {}), which depends on what "
                                     "the import cannot know",
                                     node.source.text(), line(node.source.offset)));
      return Round{};
    }
    // "until" runs its body while the test fails, so the result is compared with the flag: for a
    // Success under "until", true != true is false and the loop ends.
    return Round{(test.status == ShellStatus::Success) != node.until};
  });
}

// The word must begin with a literal that holds the "NAME=" head, as is_assignment_word checks for
// declarations: std::get throws on another kind of part, and the head is dereferenced without a
// test. An error means that expansion stopped, and the caller must stop too.
std::expected<Assignment, ShellStop> ScriptEvaluator::evaluate_assignment(const ShellWord& word) {
  Assignment assignment;
  const auto& first = std::get<ShellLiteral>(word.parts.front());
  const ShellAssignmentHead head = *assignment_head(first.text);
  assignment.name = std::string(head.name);
  if (head.subscript) assignment.subscript = std::string(*head.subscript);
  assignment.append = head.append;
  if (word.array) {
    std::vector<Assignment::Element> elements;
    for (const ShellWord& element : *word.array) {
      const auto* literal =
          element.parts.empty() ? nullptr : std::get_if<ShellLiteral>(&element.parts.front());
      if (literal && !literal->quoted && literal->text.starts_with('[') &&
          literal->text.find("]=") != std::string::npos) {
        // The key is kept as written and the rest is expanded as one value. For "[a]=b" close is
        // 2, so the key is substr(1, 1), "a", and erasing 4 characters leaves "b".
        const std::size_t close = literal->text.find("]=");
        ShellWord value = element;
        auto& written = std::get<ShellLiteral>(value.parts.front());
        const std::string key = written.text.substr(1, close - 1);
        written.text.erase(0, close + 2);
        auto text = expander_.text(value);
        if (!text) return std::unexpected(text.error());
        elements.push_back({key, std::move(*text)});
        continue;
      }
      // An element without a key may expand to several words or to none, and each word becomes an
      // element of its own.
      auto fields = expander_.fields(element);
      if (!fields) return std::unexpected(fields.error());
      for (ShellValuePtr& field : *fields) elements.push_back({std::nullopt, std::move(field)});
      // Going just past the limit is enough here, as the refusal is left to check_array.
      if (elements.size() > kMaxArrayWords) break;
    }
    assignment.elements = std::move(elements);
    return assignment;
  }
  // The word is copied because the parsed tree is used again in loops and functions; only the copy
  // loses its head. A literal left empty is dropped, so NAME="$x" keeps just the quoted part.
  ShellWord value = word;
  auto& written = std::get<ShellLiteral>(value.parts.front());
  written.text.erase(0, head.value_start);
  if (written.text.empty()) value.parts.erase(value.parts.begin());
  auto text = expander_.text(value);
  if (!text) return std::unexpected(text.error());
  assignment.value = std::move(*text);
  return assignment;
}

// apply calls this before it stores the array, so one that is too large never reaches the
// variables. A null value counts as 0 bytes.
bool ScriptEvaluator::check_array(const std::string& name, const ShellArray& array) {
  if (array.size() > kMaxArrayWords) {
    refuse(fmt::format("array '{}' holds more than {} words", name, kMaxArrayWords));
    return false;
  }
  std::size_t bytes = 0;
  for (const ShellValuePtr& value : array.values()) bytes += value ? value->text.text.size() : 0;
  if (bytes > kMaxExpandedBytes) {
    refuse(fmt::format("array '{}' holds more than {} MiB", name, kMaxExpandedBytes >> 20));
    return false;
  }
  return true;
}

// False means that the caller must stop. A key or index that cannot be worked out is no such case:
// it marks the whole variable unknown and returns true, because any of its elements may be the one
// that was assigned.
bool ScriptEvaluator::apply(const Assignment& assignment) {
  const std::string& name = assignment.name;
  const ShellVariable* current = variables_.find(name);
  // The text that a scalar "+=" appends to. A variable that the environment may have set gives an
  // unknown text rather than an empty one, so the joined value is not taken for complete.
  const auto existing_text = [&]() -> ShellText {
    const auto state = current ? current->state : ShellVariable::State::Inherited;
    if (state == ShellVariable::State::Unknown ||
        (state == ShellVariable::State::Inherited && !variables_.is_script_name(name))) {
      return ShellText::unknown("$" + name);
    }
    if (state == ShellVariable::State::Set && current->value) return current->value->text;
    return ShellText();
  };
  if (assignment.elements) {
    ShellArray array;
    if (current && current->array) array.associative = current->array->associative;
    // Only "+=" starts from the old contents, and a scalar then becomes element 0: x=a followed by
    // x+=(b) gives the elements a and b. A plain "=" starts empty but keeps the associative kind.
    if (assignment.append && current && current->state == ShellVariable::State::Set) {
      if (current->array) {
        array = *current->array;
      } else if (current->value) {
        array.indexed[0] = current->value;
      }
    }
    // Elements without a key continue behind the highest index, and a key moves the counter: (a
    // [5]=b c) fills the indexes 0, 5 and 6.
    std::int64_t next = array.indexed.empty() ? 0 : array.indexed.rbegin()->first + 1;
    for (const Assignment::Element& element : *assignment.elements) {
      if (element.key && array.associative) {
        array.keyed[*element.key] = element.value;
      } else if (element.key) {
        const auto index = expander_.arithmetic(*element.key);
        if (!index) {
          variables_.mark_unknown(name);
          return true;
        }
        array.indexed[*index] = element.value;
        next = *index + 1;
      } else if (array.associative) {
        array.keyed[std::to_string(array.keyed.size())] = element.value;
      } else {
        array.indexed[next++] = element.value;
      }
      if (array.size() > kMaxArrayWords) break;
    }
    if (!check_array(name, array)) return false;
    variables_.assign_array(name, std::move(array));
  } else if (assignment.subscript) {
    // One element changes in a copy of the array, which is then stored as a whole, so the other
    // elements are kept and a refusal leaves the variable as it was.
    ShellArray array;
    if (current && current->state == ShellVariable::State::Set) {
      if (current->array) {
        array = *current->array;
      } else if (current->value) {
        array.indexed[0] = current->value;
      }
    }
    ShellValuePtr value = assignment.value;
    // For "+=" this joins the old element and the new text and has the expander account for the
    // size. Without an old element the new value stands alone.
    const auto combine = [&](const ShellValuePtr& before) -> bool {
      if (!assignment.append || !before) return true;
      ShellText joined = before->text;
      joined.append(assignment.value->text);
      if (!expander_.account(joined.text.size())) return false;
      value = make_shell_value(std::move(joined));
      return true;
    };
    if (array.associative) {
      // The key is used as written, so one that contains an expansion names no known element.
      if (assignment.subscript->find_first_of("$`") != std::string::npos) {
        variables_.mark_unknown(name);
        return true;
      }
      const auto found = array.keyed.find(*assignment.subscript);
      if (!combine(found == array.keyed.end() ? nullptr : found->second)) return false;
      array.keyed[*assignment.subscript] = value;
    } else {
      const auto index = expander_.arithmetic(*assignment.subscript);
      if (!index) {
        variables_.mark_unknown(name);
        return true;
      }
      const auto found = array.indexed.find(*index);
      if (!combine(found == array.indexed.end() ? nullptr : found->second)) return false;
      array.indexed[*index] = value;
    }
    if (!check_array(name, array)) return false;
    variables_.assign_array(name, std::move(array));
  } else {
    ShellValuePtr value = assignment.value;
    if (assignment.append) {
      ShellText joined = existing_text();
      joined.append(assignment.value->text);
      if (!expander_.account(joined.text.size())) return false;
      value = make_shell_value(std::move(joined));
    }
    variables_.assign(name, std::move(value));
  }
  if (allexport_) variables_.declare(name, true, false);
  return true;
}

Outcome ScriptEvaluator::run_simple(const ShellSimpleCommand& command) {
  if (++steps_ > kMaxShellSteps) {
    refuse_at(command.source.offset,
              fmt::format("the script runs more than {} commands before a server starts",
                          kMaxShellSteps));
    return stop();
  }
  // Assignments without a command change the shell itself. They are applied one by one, so in "A=1
  // B=$A" the second sees the first.
  if (command.words.empty()) {
    for (const ShellWord& word : command.assignments) {
      auto assignment = evaluate_assignment(word);
      if (!assignment || !apply(*assignment)) return stop();
    }
    if (!command.assignments.empty()) read_line(command.source.offset, command.end);
    return Outcome{};
  }
  Call call;
  call.command = &command;
  bool declaration = false;
  for (const ShellWord& word : command.words) {
    // Behind a declaration builtin the value is read as one text and not split into fields. The
    // null field keeps the slot, so that declared stays aligned.
    if (declaration && is_assignment_word(word)) {
      auto assignment = evaluate_assignment(word);
      if (!assignment) return stop();
      call.fields.push_back(nullptr);
      call.declared.emplace_back(std::move(*assignment));
      continue;
    }
    auto fields = expander_.fields(word);
    if (!fields) return stop();
    for (ShellValuePtr& field : *fields) {
      call.fields.push_back(std::move(field));
      call.declared.emplace_back();
    }
    // Decided once, after the first word has been expanded, because the reading of the words
    // behind it depends on it.
    if (call.fields.size() >= 1 && &word == &command.words.front()) {
      const auto name = known_text(call.fields.front());
      declaration = name && is_one_of(kDeclarations, *name);
    }
  }
  // These are evaluated after the words, so in "A=1 echo $A" the word does not see the new value.
  for (const ShellWord& word : command.assignments) {
    auto assignment = evaluate_assignment(word);
    if (!assignment) return stop();
    // Only plain scalars can go into a command's environment, so array and subscripted forms are
    // left out.
    if (assignment->value && !assignment->subscript) {
      call.prefix.push_back({assignment->name, assignment->value});
    }
  }
  if (call.fields.empty()) {
    // The words expanded to nothing: the assignments are the shell's own.
    for (const Prefix& prefix : call.prefix) {
      variables_.assign(prefix.name, prefix.value);
      if (allexport_) variables_.declare(prefix.name, true, false);
    }
    if (!call.prefix.empty()) read_line(command.source.offset, command.end);
    return Outcome{};
  }
  return dispatch(call, 0, true, true);
}

// Tries functions first, then builtins, then programs, which is the shell's own order. "command"
// and "builtin" come back here with functions switched off, "exec" with both switched off, and
// from then marks where the real command name stands. With nothing behind such a word there is
// nothing to do, which counts as Success.
Outcome ScriptEvaluator::dispatch(Call& call, std::size_t from, bool functions, bool builtins) {
  if (from >= call.fields.size()) return Outcome{};
  const ShellSimpleCommand& command = *call.command;
  const std::size_t offset = command.source.offset;
  const auto name_of = [&](std::size_t at) -> std::string_view {
    if (at >= call.fields.size() || !call.fields[at]) return {};
    return known_text(call.fields[at]).value_or(std::string_view());
  };
  const std::string_view name = name_of(from);
  const auto args = std::span(call.fields).subspan(from + 1);
  if (functions) {
    if (const auto found = functions_.find(std::string(name)); found != functions_.end()) {
      return call_function(found->second, call, from);
    }
  }
  // A name with an unknown part is empty here and also goes to run_external, which works on the
  // text of the words.
  if (!builtins || name.empty()) return run_external(call, from);
  if (name == ":" || name == "true") return Outcome{};
  if (name == "false") return with_status(ShellStatus::Failure);
  if (name == "test" || name == "[") {
    std::vector<ShellValuePtr> operands(args.begin(), args.end());
    if (name == "[") {
      // "[" needs a "]" as its own last argument; it is taken off because evaluate_test expects
      // the operands only.
      if (operands.empty() || known_text(operands.back()) != "]") {
        return with_status(ShellStatus::Failure);
      }
      operands.pop_back();
    }
    return with_status(evaluate_test(operands, expander_));
  }
  if (is_one_of(kDeclarations, name)) return declare(call, name);
  if (name == "unset") {
    bool unset_functions = false;
    for (const ShellValuePtr& arg : args) {
      const auto text = known_text(arg);
      if (!text) continue;
      if (*text == "-f") {
        unset_functions = true;
      } else if (text->starts_with('-')) {
        continue;
      } else if (unset_functions) {
        functions_.erase(std::string(*text));
      } else if (is_shell_name(*text)) {
        variables_.unset(*text);
      }
    }
    read_line(offset, command.end);
    return Outcome{};
  }
  if (name == "set") {
    for (std::size_t at = 0; at < args.size(); ++at) {
      const std::string_view text = known_text(args[at]).value_or("");
      if (text == "--" || !(text.starts_with('-') || text.starts_with('+')) || text.size() < 2) {
        ShellPositional& positional = variables_.positional();
        positional.known = true;
        // The first argument that is no option starts the new parameters. For "set -- a b" the
        // comparison adds 1 and skips the "--", while "set a b" adds 0; both leave a and b.
        positional.words.assign(args.begin() + static_cast<std::ptrdiff_t>(at + (text == "--")),
                                args.end());
        break;
      }
      if ((text == "-o" || text == "+o") && at + 1 < args.size()) {
        if (known_text(args[at + 1]) == "allexport") allexport_ = text == "-o";
        ++at;
      } else if (text.find('a') != std::string_view::npos) {
        // The letter also counts inside a cluster such as "-ea", and the sign decides: "+a"
        // switches the export of new assignments off again.
        allexport_ = text.front() == '-';
      }
    }
    return Outcome{};
  }
  if (name == "shift") {
    ShellPositional& positional = variables_.positional();
    const auto count = args.empty() ? std::optional<std::int64_t>(1)
                                    : expander_.arithmetic(known_text(args[0]).value_or("x"));
    if (!positional.known || !count) return Outcome{};
    // Shifting further than there are parameters fails and leaves them alone; the erase below
    // would otherwise run past the end.
    if (*count < 0 || static_cast<std::size_t>(*count) > positional.words.size()) {
      return with_status(ShellStatus::Failure);
    }
    positional.words.erase(positional.words.begin(),
                           positional.words.begin() + static_cast<std::ptrdiff_t>(*count));
    return Outcome{};
  }
  if (name == "cd" || name == "pushd") {
    // Only the latest change is kept, unresolved. in_subshell brings the former one back, so "(cd
    // x)" leaves no trace outside.
    folder_change_ = fmt::format("line {}: `{}`", line(offset), command.source.text());
    return Outcome{};
  }
  if (name == "source" || name == ".") {
    note(offset, fmt::format("`{}` reads a file that the import does not read: what it sets is "
                             "not in the recipe",
                             command.source.text()));
    return Outcome{};
  }
  if (name == "eval") {
    std::string text;
    for (std::size_t at = 0; at < args.size(); ++at) {
      const auto part = known_text(args[at]);
      // One unknown argument is enough to give up the whole text, since the joined result could
      // not be parsed reliably.
      if (!part) {
        note(offset, fmt::format("`{}` runs text that only a run of the script knows; the import "
                                 "does not follow it",
                                 command.source.text()));
        return Outcome{};
      }
      if (at > 0) text += ' ';
      text += *part;
    }
    // A function defined in this text may be called long after the eval is over, so the text has
    // to stay. A deque does not move its elements when it grows.
    texts_.push_back(std::move(text));
    return run_text(texts_.back(), offset, false);
  }
  if (name == "exec") {
    // A bare exec replaces nothing, so the script goes on. With a program the shell is replaced,
    // and turning Next into Exit keeps the commands behind it from being followed.
    if (args.empty()) return Outcome{};
    Outcome out = dispatch(call, from + 1, false, false);
    if (out.flow == Flow::Next) out.flow = Flow::Exit;
    return out;
  }
  if (name == "command") {
    std::size_t at = from + 1;
    while (at < call.fields.size() && name_of(at).starts_with('-')) {
      // Both options ask what the name stands for, which depends on the programs installed, hence
      // the open answer. Other options are passed over.
      if (name_of(at) == "-v" || name_of(at) == "-V") return with_status(ShellStatus::Unknown);
      ++at;
    }
    return dispatch(call, at, false, true);
  }
  if (name == "builtin") return dispatch(call, from + 1, false, true);
  if (name == "return" || name == "exit") {
    const auto code = args.empty() ? std::optional<std::int64_t>(0)
                                   : expander_.arithmetic(known_text(args[0]).value_or("x"));
    const ShellStatus status =
        !code ? ShellStatus::Unknown : (*code == 0 ? ShellStatus::Success : ShellStatus::Failure);
    // Outside a function "return" is treated like exit, since no call_function is there to use up
    // Flow::Return.
    const bool returns = name == "return" && variables_.in_function();
    return Outcome{returns ? Flow::Return : Flow::Exit, status, 0};
  }
  if (name == "break" || name == "continue") {
    if (loop_depth_ == 0) return Outcome{};
    const auto levels = args.empty() ? std::optional<std::int64_t>(1)
                                     : expander_.arithmetic(known_text(args[0]).value_or("1"));
    // The count is held between 1 and the number of loops in progress: "break 5" inside two loops
    // becomes 2, so no Break is left over once the outermost loop has ended.
    const std::size_t count =
        std::clamp<std::int64_t>(levels.value_or(1), 1, static_cast<std::int64_t>(loop_depth_));
    return Outcome{name == "break" ? Flow::Break : Flow::Continue, ShellStatus::Success, count};
  }
  if (name == "read" || name == "mapfile" || name == "readarray" || name == "getopts") {
    // The variables they set from what only a run knows: read's names (and its "-a
    // NAME"), mapfile's array, getopts' second argument.
    std::vector<std::string_view> names;
    // Two-character options that take a value. The argument behind them is skipped, so in "read -p
    // Name x" only x is marked unknown.
    const std::string_view with_value =
        name == "read" ? "-d -i -n -N -p -t -u" : "-d -n -O -s -u -C -c";
    for (std::size_t at = 0; at < args.size(); ++at) {
      const std::string_view text = known_text(args[at]).value_or("");
      if (name == "getopts") {
        if (at == 1) names.push_back(text);
      } else if (text == "-a" && name == "read" && at + 1 < args.size()) {
        names.push_back(known_text(args[++at]).value_or(""));
      } else if (text.size() == 2 && text.starts_with('-')) {
        if (with_value.contains(text)) ++at;
      } else if (!text.starts_with('-')) {
        names.push_back(text);
      }
    }
    // Without a name, read stores into REPLY and the array readers into MAPFILE.
    if (names.empty()) names.push_back(name == "read" ? "REPLY" : "MAPFILE");
    for (const std::string_view each : names) {
      if (is_shell_name(each)) variables_.mark_unknown(each);
    }
    return with_status(name == "getopts" ? ShellStatus::Unknown : ShellStatus::Success);
  }
  // A plain printf is among the quiet builtins, but with -v it writes to a variable. The formatted
  // text is not worked out, so the variable becomes unknown.
  if (name == "printf" && !args.empty() && known_text(args[0]) == "-v") {
    if (args.size() > 1) {
      if (const auto target = known_text(args[1]); target && is_shell_name(*target)) {
        variables_.mark_unknown(*target);
      }
    }
    return Outcome{};
  }
  if (name == "let") {
    // The last argument decides the status, where non-zero is Success, but the earlier ones are
    // evaluated too because they may assign variables.
    std::optional<std::int64_t> value = 0;
    for (const ShellValuePtr& arg : args) {
      const auto text = known_text(arg);
      value = text ? expander_.arithmetic(*text) : std::nullopt;
    }
    if (!value) return with_status(ShellStatus::Unknown);
    return with_status(*value != 0 ? ShellStatus::Success : ShellStatus::Failure);
  }
  // Going by the last path component lets "/bin/bash -c" be followed like "bash -c".
  if (is_one_of(kShells, last_path_component(name))) return run_shell_text(call, from);
  if (is_one_of(kQuietBuiltins, name)) return Outcome{};
  return run_external(call, from);
}

// "bash -c TEXT [NAME ARGS…]": the text runs in a shell of its own, as a subshell does.
Outcome ScriptEvaluator::run_shell_text(Call& call, std::size_t from) {
  const ShellSimpleCommand& command = *call.command;
  std::size_t at = from + 1;
  // Skips options up to the first that contains a "c", so "-e -c" and "-ec" both lead to the text.
  // Without such an option, or with nothing behind it, the shell is handled as an ordinary
  // program.
  while (at < call.fields.size()) {
    const auto option = known_text(call.fields[at]);
    if (!option || !option->starts_with('-') || option->find('c') != std::string_view::npos) break;
    ++at;
  }
  const auto option = at < call.fields.size() ? known_text(call.fields[at]) : std::nullopt;
  if (!option || !option->starts_with('-') || option->find('c') == std::string_view::npos ||
      at + 1 >= call.fields.size()) {
    return run_external(call, from);
  }
  const auto text = known_text(call.fields[at + 1]);
  if (!text) {
    note(command.source.offset, fmt::format("`{}` runs text that only a run of the script "
                                            "knows; the import does not follow it",
                                            command.source.text()));
    return Outcome{};
  }
  ShellPositional arguments;
  arguments.known = true;
  // With at on "-c", the call "bash -c TEXT n a b" has the text at at + 1, then n as "$0", and a
  // and b from at + 3 on as "$1" and "$2".
  if (at + 2 < call.fields.size()) arguments.name = call.fields[at + 2];
  if (at + 3 < call.fields.size()) {
    arguments.words.assign(call.fields.begin() + static_cast<std::ptrdiff_t>(at + 3),
                           call.fields.end());
  }
  texts_.emplace_back(*text);
  const std::string_view owned = texts_.back();
  return in_subshell([&] {
    // The new parameters are entered and left inside the subshell, so that both nest properly; on
    // a stop both stay open.
    variables_.enter_function(std::move(arguments));
    Outcome out = run_text(owned, command.source.offset, false);
    if (out.flow != Flow::Stop) variables_.leave_function();
    return out;
  });
}

Outcome ScriptEvaluator::call_function(const Function& function, Call& call, std::size_t from) {
  if (!function.body) return Outcome{};
  if (++depth_ > kMaxEvaluationDepth) {
    refuse_at(call.command->source.offset, nesting_refusal());
    return stop();
  }
  called_.insert(function.body.get());
  ShellPositional arguments;
  arguments.known = true;
  arguments.name = variables_.positional().name;  // a function's "$0" is its shell's
  arguments.words.assign(call.fields.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                         call.fields.end());
  variables_.enter_function(std::move(arguments));
  for (const Prefix& prefix : call.prefix) {
    // The variable is made local before it is assigned; the other way round the assignment would
    // overwrite the caller's variable.
    variables_.make_local(prefix.name);
    variables_.assign(prefix.name, prefix.value);
    variables_.declare(prefix.name, true, false);
  }
  const std::size_t loops = loop_depth_;
  // "break" and "continue" in a function must not reach the caller's loops, so the count starts at
  // 0 and is put back after the call.
  loop_depth_ = 0;
  const auto body = function.body;  // the definition may be replaced while it runs
  Outcome out = run_command(*body);
  loop_depth_ = loops;
  if (out.flow == Flow::Stop) return out;
  variables_.leave_function();
  --depth_;
  // A return is used up here and its status becomes that of the call; only an exit goes on to the
  // caller.
  if (out.flow != Flow::Exit) out.flow = Flow::Next;
  return out;
}

Outcome ScriptEvaluator::declare(Call& call, std::string_view builtin) {
  const ShellSimpleCommand& command = *call.command;
  // Empty means that the export flag was not mentioned, which is different from false, the wish to
  // clear it.
  std::optional<bool> exported;
  if (builtin == "export") exported = true;
  bool readonly = builtin == "readonly";
  bool make_array = false;
  bool associative = false;
  bool global = false;
  bool options = true;
  std::vector<std::size_t> operands;
  for (std::size_t at = 1; at < call.fields.size(); ++at) {
    if (call.declared[at]) {
      options = false;
      operands.push_back(at);
      continue;
    }
    const auto text = known_text(call.fields[at]);
    if (options && text && (text->starts_with('-') || text->starts_with('+')) && text->size() > 1) {
      if (*text == "--") {
        options = false;
        continue;
      }
      const bool on = text->front() == '-';
      for (const char flag : text->substr(1)) {
        switch (flag) {
          case 'x':
            exported = on;
            break;
          case 'n':
            // "export -n" takes the export flag away from the names that follow.
            if (builtin == "export") exported = !on ? true : false;
            break;
          case 'r':
            readonly = readonly || on;
            break;
          case 'a':
            make_array = on;
            break;
          case 'A':
            make_array = on;
            associative = on;
            break;
          case 'g':
            global = on;
            break;
          case 'f':
          case 'F':
          case 'p':
            // These options list variables or deal with functions, so no variable is changed.
            return Outcome{};
          default:
            break;
        }
      }
      continue;
    }
    options = false;
    operands.push_back(at);
  }
  // "declare" and "typeset" make locals inside a function unless "-g" is given; "export" and
  // "readonly" do not.
  const bool local = builtin == "local" || ((builtin == "declare" || builtin == "typeset") &&
                                            variables_.in_function() && !global);
  for (const std::size_t at : operands) {
    std::string name;
    if (call.declared[at]) {
      const Assignment& assignment = *call.declared[at];
      name = assignment.name;
      // This has to come before apply, or the value would land in the caller's variable.
      if (local) variables_.make_local(name);
      // The associative array must exist before apply runs, because apply chooses by its flag
      // between a text key and an arithmetic index: with "-A", [a]=1 is stored under "a" and not
      // at the number a evaluates to.
      if (associative && !assignment.subscript) {
        const ShellVariable* current = variables_.find(name);
        if (!current || !current->array || !current->array->associative) {
          variables_.assign_array(name, ShellArray{true, {}, {}});
        }
      }
      if (!apply(assignment)) return stop();
    } else {
      const auto text = known_text(call.fields[at]);
      if (!text || !is_shell_name(*text)) continue;
      name = std::string(*text);
      if (local) variables_.make_local(name);
      const ShellVariable* current = variables_.find(name);
      // An existing array is left as it is; a scalar is carried over as element 0.
      if (make_array && (!current || !current->array)) {
        ShellArray array;
        array.associative = associative;
        if (current && current->value) array.indexed[0] = current->value;
        variables_.assign_array(name, std::move(array));
      }
    }
    variables_.declare(name, exported, readonly);
  }
  read_line(command.source.offset, command.end);
  return Outcome{};
}

// Decides what a program means for the search without running it: a shell with text to follow, the
// server, a near miss to remember, or an ordinary command of which only the status matters.
Outcome ScriptEvaluator::run_external(Call& call, std::size_t from) {
  const ShellSimpleCommand& command = *call.command;
  std::vector<std::string> words;
  for (std::size_t at = from; at < call.fields.size(); ++at) {
    // A null field still gives an empty string, so that index i in words keeps matching index from
    // + i in call.fields.
    words.push_back(call.fields[at] ? call.fields[at]->text.text : std::string());
  }
  // "nohup bash -c TEXT": the shell behind its wrappers runs the text.
  if (const std::size_t program = program_index(words);
      program > 0 && program < words.size() &&
      is_one_of(kShells, last_path_component(words[program]))) {
    // The index into words is turned back into one into call.fields: for "nohup bash -c x", from
    // is 0 and program is 1, so the shell is read at field 1.
    return run_shell_text(call, from + program);
  }
  if (const auto server = find_server(words)) {
    ScriptServer start;
    start.kind = server->kind;
    start.program = server->program;
    for (std::size_t at = from; at < call.fields.size(); ++at) {
      start.words.push_back(call.fields[at] ? call.fields[at]->text : ShellText());
    }
    for (const Prefix& prefix : call.prefix)
      start.inline_env.emplace_back(prefix.name, prefix.value->text);
    // These indexes point at NAME=value words among the command's own words, and start.words has
    // the same numbering. For "A=1" equals is 1, so the name is "A" and slice(2, 1) takes the
    // value "1".
    for (const std::size_t at : server->assignments) {
      const ShellText& word = start.words[at];
      const std::size_t equals = word.text.find('=');
      start.inline_env.emplace_back(word.text.substr(0, equals),
                                    word.slice(equals + 1, word.text.size() - equals - 1));
    }
    // end lies one past the command, so end - 1 is its last character. Without a usable end,
    // offset + 1 keeps the range on the command's first line.
    const std::size_t end =
        command.end > command.source.offset ? command.end : command.source.offset + 1;
    start.lines = {line(command.source.offset), line(end - 1)};
    // A fallback does not end the run, since a definite server may still follow; only the first
    // one is kept.
    if (server->fallback) {
      if (!fallback_) fallback_ = std::move(start);
      read_line(command.source.offset, command.end);
      return Outcome{};
    }
    read_line(command.source.offset, command.end);
    run_.server = std::move(start);
    // This must be read here, before the subshells and functions around the server are left, and
    // after read_line, so that the command's own lines are included.
    run_.setting = setting();
    stopped_ = true;
    return stop();
  }
  // The near miss is only remembered; below, the command gets its status like any other.
  if (const auto why = unread_server(words))
    consider(command.source.offset, command.source.text(), *why);
  const std::string_view program =
      words.empty() ? std::string_view() : last_path_component(words[0]);
  // An ordinary program is taken to succeed, so in "make && x" the x is followed. Inside a
  // condition its status is open, and for a probe, which includes "python3 -c", it is open
  // everywhere.
  const bool probe = is_one_of(kProbes, program) ||
                     (program.starts_with("python") && words.size() > 1 && words[1] == "-c");
  if (probe || condition_depth_ > 0) return with_status(ShellStatus::Unknown);
  return Outcome{};
}

}  // namespace

// A fresh evaluator serves each call, so no variables, functions or limits carry over from one
// script to the next.
ScriptRun run_shell_script(std::string_view script) {
  return ScriptEvaluator(script).run();
}

}  // namespace tesmari::engine::recipe
