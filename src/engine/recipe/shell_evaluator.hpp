#pragma once
// Follows a bash script in the order bash runs it, without running anything, up to the
// first command that starts a known back-end server (server_command), wherever it
// stands: after NAME=value words, in a list, a pipeline, a subshell, a background job, a
// function the script calls, an `eval` or `bash -c` of a known text, a command
// substitution, or as `exec "${CMD[@]}"`.
//
// Assignments, arrays, exports (also several names in one export), local variables,
// `set --`, `shift` and `unset` change the variables as in bash. An `if`, `elif`,
// `while`, `until`, `case` or "&&"/"||" whose test the script's own values decide takes
// the way bash takes; one that depends on what only a run knows (a file, a command's
// status, a variable the script never sets) takes the way of a failing test — the
// `else` branch — and is named with its line in the notes, never with two branches read.
// Loops run as bash runs them, up to bounds; a loop over words only a run knows is not
// followed, and is named. Without a server, the run names the command that looked most
// like one and why it is not read.

#include <string_view>

#include "engine/recipe/script_server.hpp"

namespace tesmari::engine::recipe {

// The most rounds one loop may run, and commands a script may run before its server,
// before the import gives up on it.
inline constexpr std::size_t kMaxLoopRounds = 10'000;
inline constexpr std::size_t kMaxShellSteps = 1'000'000;
// The deepest compound commands, function calls, evals and substitutions may nest while
// the import follows them.
inline constexpr std::size_t kMaxEvaluationDepth = 100;
// The most words an array may hold, and the most text.
inline constexpr std::size_t kMaxArrayWords = 10'000;

ScriptRun run_shell_script(std::string_view script);

}  // namespace tesmari::engine::recipe
