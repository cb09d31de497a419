/*
 * Parses shell scripts and prints the resulting trees in a compact notation, so a whole tree can
 * be compared as one string. The printing overloads call each other down the tree: lists print
 * pipelines, pipelines print commands, and compound commands print the lists inside them. A helper
 * pulls complete commands from the parser until the script ends or a fault occurs, and puts the
 * fault's message last, so one comparison covers both the commands and the error.
 */
#include "engine/recipe/shell_grammar.hpp"

#include <gtest/gtest.h>

#include "support/case_label.hpp"
#include "util/overloaded.hpp"

namespace tesmari::engine::recipe {
namespace {

// Declared ahead because commands and lists contain each other: a command prints its body as a
// list, and a list prints its commands.
std::string shown(const ShellList& list);

std::string shown(const ShellWord& word) {
  return word_source_text(word);
}

// No words give an empty string, which is why a lone assignment prints as [X=1|] and a plain
// command as [|echo done].
std::string shown_words(const std::vector<ShellWord>& words) {
  std::string out;
  for (const ShellWord& word : words) out += (out.empty() ? "" : " ") + shown(word);
  return out;
}

// Brackets go around each unary, binary and joined test to make precedence visible: -n $B && $C ==
// a* prints as ((-n $B) && ($C == a*)). The kind decides which members may be read: words for the
// first three, left alone for Not, both sides for And and Or.
std::string shown(const ShellCondition& condition) {
  using Kind = ShellCondition::Kind;
  switch (condition.kind) {
    case Kind::Word:
      return shown(condition.words[0]);
    case Kind::Unary:
      return "(" + condition.op + " " + shown(condition.words[0]) + ")";
    case Kind::Binary:
      return "(" + shown(condition.words[0]) + " " + condition.op + " " +
             shown(condition.words[1]) + ")";
    case Kind::Not:
      return "!" + shown(*condition.left);
    case Kind::And:
    case Kind::Or:
      break;
  }
  // Only And and Or get here; they share one form because op already holds the operator's text.
  return "(" + shown(*condition.left) + " " + condition.op + " " + shown(*condition.right) + ")";
}

// The tree in a short notation: simple commands as [assignments|words], compound
// commands by their keyword with their parts in braces.
std::string shown(const ShellCommand& command) {
  // One lambda per node type and no catch-all, so a type added to the variant does not compile
  // here until it gets a notation.
  return std::visit(
      util::Overloaded{
          [](const ShellSimpleCommand& simple) {
            // Redirections are not printed: "vllm serve m > log 2>&1 &" shows as [|vllm serve m]
            // &, so these cases check only that they stay out of the words.
            return "[" + shown_words(simple.assignments) + "|" + shown_words(simple.words) + "]";
          },
          [](const ShellIf& node) {
            std::string out = "if";
            for (const auto& branch : node.branches) {
              // An elif is one more branch with its own condition and body, not an if nested in
              // the else.
              out += "{" + shown(branch.condition) + "}{" + shown(branch.body) + "}";
            }
            if (node.otherwise) out += "else{" + shown(*node.otherwise) + "}";
            return out;
          },
          [](const ShellCase& node) {
            std::string out = "case " + shown(node.subject);
            for (const auto& item : node.items) {
              // The terminator is printed as parsed, so a last item without ;; ends right after
              // its body, as in {*:[X=2|]}.
              out +=
                  "{" + shown_words(item.patterns) + ":" + shown(item.body) + item.terminator + "}";
            }
            return out;
          },
          [](const ShellFor& node) {
            // A missing "in" differs from an empty word list: "for x do" prints no "in" at all,
            // while an empty list would still print it.
            return "for " + node.name + (node.words ? " in " + shown_words(*node.words) : "") +
                   "{" + shown(node.body) + "}";
          },
          [](const ShellArithmeticFor& node) {
            return "for((" + node.init + ";" + node.condition + ";" + node.step + ")){" +
                   shown(node.body) + "}";
          },
          [](const ShellLoop& node) {
            return std::string(node.until ? "until" : "while") + "{" + shown(node.condition) +
                   "}{" + shown(node.body) + "}";
          },
          [](const ShellSelect& node) { return "select{" + shown(node.body) + "}"; },
          [](const ShellGroup& node) {
            return std::string(node.subshell ? "(" : "{") + shown(node.body) +
                   (node.subshell ? ")" : "}");
          },
          [](const ShellFunction& node) { return node.name + "()" + shown(*node.body); },
          [](const ShellConditional& node) { return "[[" + shown(*node.expression) + "]]"; },
          [](const ShellArithmeticCommand& node) { return "((" + node.expression + "))"; },
      },
      command.node);
}

std::string shown(const ShellList& list) {
  std::string out;
  for (const ShellListItem& item : list.items) {
    if (!out.empty()) out += "; ";
    const ShellAndOr& and_or = item.and_or;
    for (std::size_t at = 0; at < and_or.pipelines.size(); ++at) {
      // or_before has one entry per gap between pipelines, so the operator in front of pipeline 1
      // is entry 0; the at > 0 check keeps the index from going below zero.
      if (at > 0) out += and_or.or_before[at - 1] ? " || " : " && ";
      const ShellPipeline& pipeline = and_or.pipelines[at];
      if (pipeline.negated) out += "! ";
      for (std::size_t c = 0; c < pipeline.commands.size(); ++c) {
        out += (c > 0 ? " | " : "") + shown(pipeline.commands[c]);
      }
    }
    // The mark belongs to the whole and-or chain, not to its last pipeline.
    if (item.background) out += " &";
  }
  return out;
}

// Every complete command of `script`, one per entry; the last is "error: …" at a fault.
std::vector<std::string> commands(std::string_view script) {
  std::vector<std::string> out;
  ShellParser parser(script, 0, true, 0);
  // Three outcomes must be told apart in this order: an error ends the run with its message, a
  // value holding nothing means the script is over, and anything else is a command to print.
  // Reading the inner value before checking for an error would be invalid.
  while (true) {
    auto command = parser.next_command();
    if (!command) {
      out.push_back("error: " + command.error().message);
      return out;
    }
    if (!*command) return out;
    out.push_back(shown(**command));
  }
}

TEST(ShellParser, ReadsTheShellsGrammar) {
  struct Case {
    std::string_view script;
    std::vector<std::string> commands;
  };
  // A line feed between commands starts a new entry, while ";" keeps them in one entry joined by
  // "; ". A single [ is an ordinary command, so [ "$A" = 1 ] prints as [|[ $A = 1 ]] with the
  // brackets among its words; [[ ]] is a node of its own and prints its condition tree.
  const Case cases[] = {
      {"A=1 B=$A vllm serve m > log 2>&1 &\n", {"[A=1 B=$A|vllm serve m] &"}},
      {"export HF_HOME=/d && nohup vllm serve m | tee log; echo done",
       {"[|export HF_HOME=/d] && [|nohup vllm serve m] | [|tee log]; [|echo done]"}},
      {"if [ \"$A\" = 1 ]; then X=1; elif ! [[ -n $B && $C == a* ]]\nthen\n  X=2\nelse X=3; fi",
       {"if{[|[ $A = 1 ]]}{[X=1|]}{! [[((-n $B) && ($C == a*))]]}{[X=2|]}else{[X=3|]}"}},
      {"case \"$M\" in\n  a|b) X=1 ;;\n  (*) X=2\nesac", {"case $M{a b:[X=1|];;}{*:[X=2|]}"}},
      {"for i in 1 2; do echo $i; done; for x do :; done",
       {"for i in 1 2{[|echo $i]}; for x{[|:]}"}},
      {"for ((i=0; i<3; i++)); do :; done", {"for((i=0; i<3; i++)){[|:]}"}},
      {"while read -r l; do :; done < f\nuntil false; do break; done",
       {"while{[|read -r l]}{[|:]}", "until{[|false]}{[|break]}"}},
      {"start() {\n  vllm serve \"$@\"\n}\nfunction stop { :; }\nstart m",
       {"start(){[|vllm serve $@]}", "stop(){[|:]}", "[|start m]"}},
      {"(cd /x && ./srv) &\n{ A=1; B=2; }\n((N++))",
       {"([|cd /x] && [|./srv]) &", "{[A=1|]; [B=2|]}", "((N++))"}},
      {"[[ $A =~ ^(a|b)+$ && $B < c ]]", {"[[(($A =~ ^(a|b)+$) && ($B < c))]]"}},
      // A reserved word counts only where a command begins.
      {"echo if then fi", {"[|echo if then fi]"}},
      // A here document's body is no command.
      {"cat <<EOF > x\nvllm serve a\nEOF\nollama serve", {"[|cat]", "[|ollama serve]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.script));
    EXPECT_EQ(commands(c.script), c.commands);
  }
}

// bash reads and runs a script one complete command at a time: what comes before a
// syntax error still counts.
TEST(ShellParser, ReportsSyntaxErrorsAfterTheCommandsBeforeThem) {
  // What counts is the complete command: in "A=1\nif ..." the assignment is already delivered, but
  // in "a; ;" the a shares its command with the fault and is not reported.
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"A=1\nif [ x ]; then\nfi\n", {"[A=1|]", "error: syntax error near unexpected `fi'"}},
      {"A=1\nif true; then :", {"[A=1|]", "error: syntax error: unexpected end of the script"}},
      {"a; ;", {"error: syntax error near unexpected `;'"}},
      {"f() echo", {"error: syntax error: a function's body is no compound command"}},
      {"done", {"error: syntax error near unexpected `done'"}},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(test_support::one_line(script));
    EXPECT_EQ(commands(script), expected);
  }
  // These groups are never closed, so the exact message matters: it shows that parsing stopped at
  // the depth limit before it met the end of the script.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "( ";
  EXPECT_EQ(commands(deep).back(), "error: the script nests deeper than 100 levels");
  // Each "!" adds a level although it opens no bracket. The test is closed properly, so depth is
  // the only thing that can fail.
  std::string negations = "[[ ";
  for (int i = 0; i < 300; ++i) negations += "! ";
  EXPECT_EQ(commands(negations + "x ]]").back(), "error: the script nests deeper than 100 levels");
}

TEST(ShellParser, KeepsTheSourceOfTestsForMessages) {
  ShellParser parser("X=1\nif [[ \"$h\" == \"tux3\" ]]; then\n  :\nfi", 0, true, 0);
  parser.next_command();
  const auto command = parser.next_command();
  // Checks for an error and for the end of the script before the tree is opened; the assertion
  // leaves the test rather than let the next line read a missing command.
  ASSERT_TRUE(command && *command);
  const auto& node = std::get<ShellIf>((*command)->items[0].and_or.pipelines[0].commands[0].node);
  // The source runs from the keyword to the closing ]], quotes included and "; then" left out. It
  // starts at 4 because "X=1" and its line feed take four bytes.
  EXPECT_EQ(node.branches[0].source.text(), R"(if [[ "$h" == "tux3" ]])");
  EXPECT_EQ(node.branches[0].source.offset, 4u);
  // The cut comes after 80 characters, so the continued line never shows.
  EXPECT_EQ(brief_source(std::string(100, 'a') + " \\\n  b"), std::string(80, 'a') + "…");
}

}  // namespace
}  // namespace tesmari::engine::recipe
