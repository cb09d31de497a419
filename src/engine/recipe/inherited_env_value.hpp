#pragma once
// How an imported launch script's value of a variable uses the environment the script
// would have run in. A recipe's [env] values are set as written and its [env-prepend]
// values go in front of the inherited value, so a value that still refers to an inherited
// variable once the script's own variables are expanded cannot go into [env] unchanged:
// the back-end would see the reference as literal text.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/recipe/shell_text.hpp"

namespace tesmari::engine::recipe {

// Plain text with no reference left: it replaces the inherited value ([env]).
struct ReplacingValue {
  std::string value;
  friend bool operator==(const ReplacingValue&, const ReplacingValue&) = default;
};

// A ":"-separated list of folders that holds the variable's own inherited value, such as
// "/a:$PATH", "$PATH:/b" or "/a:${PATH}:/b", or the inherited value "when there is one":
// "/a${PATH:+:${PATH}}", "${PATH:+$PATH:}/b" (either with or without braces inside). The
// other folders, in their order, go in front of the inherited value ([env-prepend]);
// empty folders are dropped, and with none left the variable just keeps its inherited
// value. `moved_first` are the folders that the script put after the inherited value,
// which a recipe can only put in front of it.
struct ExtendingValue {
  std::vector<std::string> folders;
  std::vector<std::string> moved_first;
  friend bool operator==(const ExtendingValue&, const ExtendingValue&) = default;
};

// A value holding a reference to some other variable that the script does not set, as
// written ("$CUDA_HOME", "${X}", "${X:+:$X}"): the first one met.
struct UnresolvedValue {
  std::string reference;
  friend bool operator==(const UnresolvedValue&, const UnresolvedValue&) = default;
};

// A list that holds the variable's own inherited value with Windows' separator ";"
// between its folders ("$PATH;C:\tools"), which [env-prepend] cannot express: it joins
// its folders to the inherited value with ":".
struct SemicolonListValue {
  friend bool operator==(const SemicolonListValue&, const SemicolonListValue&) = default;
};

using ScriptEnvValue =
    std::variant<ReplacingValue, ExtendingValue, UnresolvedValue, SemicolonListValue>;

// Sorts the expanded `value` that a script assigns to the variable `name`. Its references
// are the runs that `value` marks as written (ShellText): they are never cut into folders.
// The variable's own reference counts only as a whole folder: exactly "$NAME", "${NAME}"
// or "%NAME%" (a batch file's), or one of the conditional forms above with the separator
// it holds. A value whose own reference would be a whole folder only if ";" separated
// folders too is a SemicolonListValue, not an UnresolvedValue.
ScriptEnvValue classify_script_env_value(std::string_view name, const ShellText& value);

}  // namespace tesmari::engine::recipe
