#pragma once
// What a launch-script import tells the user where its recipe cannot do what the script
// does: the words it could not read, the text it could not expand, the program it could
// not take over as it was, what it added that the script does not say. Each is a WARN of
// its own that names the words, cut short when they are long.

#include <span>
#include <string>
#include <string_view>

#include "engine/recipe/recipe.hpp"
#include "engine/recipe/shell_text.hpp"

namespace tesmari::engine::recipe {

// `value` as a warning shows it: its first 80 characters and "…" when it is longer.
std::string brief_value(std::string_view value);

// Names, in one WARN, the words of the server's command that the recipe leaves out
// (nothing when there are none).
void warn_not_carried(std::span<const std::string> words);

// Names, in one WARN, those of `references` (written as the script has them: "$PORT",
// "${X}", "$(nproc)", "`nproc`", "$@") that the recipe's model, program, image, runtime
// and argument texts still hold: the import did not run the script, so the back-end
// would get them as literal text.
void warn_unexpanded(const Recipe& recipe, std::span<const std::string> references);

// Settles the program of a llama.cpp recipe whose script started `program`: a program
// whose folder only a run of the script knows gives the recipe no program, and a WARN
// says so; the plain name "llama-server" names no program either, since the kind's
// default runtime starts the same one; any other program stays the recipe's binary, with
// a WARN that the daemon starts it only when it allows custom binaries.
void settle_llama_program(Recipe& recipe, const ShellText& program);

// Says that the recipe turns llama-server's multimodal projector off ("no-mmproj"),
// which the script does not, and how to keep it.
void warn_projector_off();

// Names `change` (the script's "cd …" before the server) when the recipe holds relative
// paths (its program, a llama.cpp model file), which the daemon reads from its own folder.
void warn_folder_change(const Recipe& recipe, std::string_view change);

}  // namespace tesmari::engine::recipe
