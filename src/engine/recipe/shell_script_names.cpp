/*
 * Walks the whole syntax tree of a script and gathers two sets of names on the way, those given a
 * value and those exported. Nothing is evaluated: branches, loop bodies and function bodies are
 * visited whether or not a run would reach them. The two collect_names overloads call each other,
 * one per list and one per command, and add to the same ScriptNames. Only after the full walk are
 * the exported names taken away, so where an export stands in the script does not matter.
 */
#include "engine/recipe/shell_script_names.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "engine/recipe/shell_grammar.hpp"
#include "engine/recipe/shell_names.hpp"
#include "util/is_one_of.hpp"
#include "util/overloaded.hpp"

namespace tesmari::engine::recipe {
namespace {

using util::is_one_of;

constexpr auto kDeclaringBuiltins =
    std::to_array<std::string_view>({"export", "declare", "typeset", "local", "readonly"});

// The names a script gives values (NAME=value alone or in a declaration, `read NAME`,
// `for NAME`) and those it exports (`export NAME…`, `declare -x NAME…`), in all its
// branches and function bodies.
struct ScriptNames {
  std::unordered_set<std::string> assigned;
  std::unordered_set<std::string> exported;
};

// Declared ahead because commands hold lists and lists hold commands, so each overload needs the
// other.
void collect_names(const ShellList& list, ScriptNames& names);

void collect_names(const ShellCommand& command, ScriptNames& names) {
  const auto name_of = [](const ShellWord& word) -> std::optional<std::string> {
    if (!is_assignment_word(word)) return std::nullopt;
    // The head is read from the first part alone, since NAME= is literal text even when the value
    // holds expansions. The is_assignment_word test above must pass before the result is
    // dereferenced.
    return std::string(assignment_head(std::get<ShellLiteral>(word.parts.front()).text)->name);
  };
  std::visit(util::Overloaded{
                 [&](const ShellSimpleCommand& simple) {
                   // Assignments count only when no command follows them. In "A=1 make" the value
                   // goes to the environment of make and the script's own A stays as it was, so A
                   // is not collected.
                   if (simple.words.empty()) {
                     for (const ShellWord& word : simple.assignments) {
                       if (auto name = name_of(word)) names.assigned.insert(std::move(*name));
                     }
                     return;
                   }
                   const auto program = plain_word_text(simple.words.front());
                   // A command name built from quotes or expansions has no plain text here, so its
                   // words add no names.
                   if (!program) return;
                   const bool declaration = is_one_of(kDeclaringBuiltins, *program);
                   bool exporting = *program == "export";
                   for (std::size_t at = 1; at < simple.words.size(); ++at) {
                     const ShellWord& word = simple.words[at];
                     const auto text = plain_word_text(word);
                     // Options act on the words after them, in reading order: "declare -x A B=1"
                     // exports both A and B, while in "declare A -x B" only B counts as exported.
                     if (declaration && text && text->starts_with('-')) {
                       exporting = exporting || text->contains('x');
                     } else if (declaration) {
                       auto name = name_of(word);
                       // A bare name in a declaration carries no value. "export A" therefore adds
                       // A to the exported names only, and "local A" adds it to neither set.
                       if (!name && text && is_shell_name(*text)) name = *text;
                       if (!name) continue;
                       // Inserts a copy, and must come before the next line, which moves the name
                       // away.
                       if (exporting) names.exported.insert(*name);
                       if (is_assignment_word(word)) names.assigned.insert(std::move(*name));
                     } else if (*program == "read" && text && is_shell_name(*text)) {
                       names.assigned.insert(*text);
                     }
                   }
                 },
                 [&](const ShellIf& node) {
                   for (const ShellIf::Branch& branch : node.branches) {
                     collect_names(branch.condition, names);
                     collect_names(branch.body, names);
                   }
                   if (node.otherwise) collect_names(*node.otherwise, names);
                 },
                 [&](const ShellCase& node) {
                   // Which pattern matches is not known here, so every item's body is searched.
                   for (const ShellCase::Item& item : node.items) collect_names(item.body, names);
                 },
                 [&](const ShellFor& node) {
                   names.assigned.insert(node.name);
                   collect_names(node.body, names);
                 },
                 [&](const ShellArithmeticFor& node) { collect_names(node.body, names); },
                 [&](const ShellLoop& node) {
                   collect_names(node.condition, names);
                   collect_names(node.body, names);
                 },
                 [&](const ShellSelect& node) { collect_names(node.body, names); },
                 [&](const ShellGroup& node) { collect_names(node.body, names); },
                 [&](const ShellFunction& node) {
                   if (node.body) collect_names(*node.body, names);
                 },
                 [](const auto&) {},
             },
             command.node);
}

void collect_names(const ShellList& list, ScriptNames& names) {
  for (const ShellListItem& item : list.items) {
    for (const ShellPipeline& pipeline : item.and_or.pipelines) {
      for (const ShellCommand& command : pipeline.commands) collect_names(command, names);
    }
  }
}

}  // namespace

std::unordered_set<std::string> script_names(const std::vector<ShellList>& commands) {
  ScriptNames names;
  for (const ShellList& command : commands) collect_names(command, names);
  // One export anywhere outweighs all assignments. For "A=1; export A; B=2" the assigned names are
  // A and B, the exported one is A, and B alone remains.
  std::erase_if(names.assigned,
                [&](const std::string& name) { return names.exported.contains(name); });
  // A member of a local is not moved on return by itself; without std::move the set would be
  // copied.
  return std::move(names.assigned);
}

}  // namespace tesmari::engine::recipe
