#pragma once
// Expansion of launch-script variables and array references in a line of text. This is
// plain text replacement, not a shell: the rules below are the whole of it.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::engine::recipe {

// A script's plain variables, name to value (exact, case-sensitive names).
using ShellVars = std::map<std::string, std::string>;
// A script's arrays, name to words.
using ShellArrays = std::map<std::string, std::vector<std::string>>;

// The longest text an expansion may produce. A script that doubles a variable per line
// would otherwise ask for 2^40 bytes in forty lines.
inline constexpr std::size_t kMaxExpandedBytes = std::size_t{1} << 20;
// Why an expansion was refused: "expanded text is longer than 1 MiB".
using ExpansionError = std::string;

// Expands `text` in two passes:
// 1. Each "${NAME:-default}" runs to the "}" that closes it, past the "${...}" nested in
//    its default; NAME is the text before its first ":-", and holds no "${". It becomes
//    the value of NAME in `vars` (even when empty), else the process environment's value
//    when it is set and valid UTF-8, else its default, in which this pass goes on as in
//    the rest of the text: without A, "${A:-${B:-c}/x}" gives B's value (or else c)
//    followed by "/x", as a shell would.
//    The hub token variables (HF_TOKEN, HUGGING_FACE_HUB_TOKEN) are never read from the
//    environment, so that a token never ends up in an imported recipe; their default
//    applies.
//    Each "${NAME:+word}" (NAME a run of identifier characters) runs to the "}" that
//    closes it too. When `vars` holds NAME it becomes the word if NAME's value is not
//    empty, else nothing; otherwise it stays whole (the environment is not read for it).
//    Any other "${...}" stays whole. An unclosed "${" keeps the rest of the text
//    unchanged. The values and words put in are not scanned again in this pass.
// 2. In one scan from the left, each "${NAME}", and each "$NAME" that takes the whole
//    run of identifier characters after the "$", becomes a value: the home directory's
//    text for HOME when it is known (so HOME assigned by the script is ignored), else the
//    value of NAME in `vars`. "$PORT_NAME" with only PORT known stays as written, as in a
//    shell; the values put in are not scanned again, so a value that still holds its own
//    variable's reference ("/a:$PATH", kept while the script extends an inherited PATH)
//    is put in once whichever form refers to it.
// Any other "$NAME" or "${NAME}" stays as written. Fails when the text would grow past
// kMaxExpandedBytes at any step.
std::expected<std::string, ExpansionError> expand_shell_vars(std::string_view text,
                                                             const ShellVars& vars);

// One past the "}" that closes the "${" at `open` in `text`, counting the "${...}"
// nested inside; npos when nothing closes it.
std::size_t braced_reference_end(std::string_view text, std::size_t open);

// The reference that starts at the "$" at `at` of `text`, as written: a "${" up to the
// "}" that closes it (nested references included; to the end of the text when none
// does), or "$" and the run of identifier characters after it; nothing when that "$"
// starts none (a "$" at the end, or before a blank or punctuation).
std::optional<std::string_view> shell_reference_at(std::string_view text, std::size_t at);

// In one scan from the left, every "${NAME[@]}" of an entry of `arrays` (with the
// double quotes around it, when it has them) becomes the entry's words joined by single
// spaces (unquoted, so a word holding a space splits apart when the text is split
// again); the words put in are not scanned again. No other array form is understood.
// Fails when the text would grow past kMaxExpandedBytes.
std::expected<std::string, ExpansionError> substitute_vars(std::string_view text,
                                                           const ShellArrays& arrays);

}  // namespace tesmari::engine::recipe
