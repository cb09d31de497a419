#pragma once
// What a launch-script import tells the user where its recipe cannot do what the script
// does: the words it could not read, the text it could not expand and the program it
// could not take over as it was. Each is a WARN of its own that names the words.

#include <span>
#include <string>
#include <string_view>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// Names, in one WARN, the words of the server's command that the recipe leaves out
// (nothing when there are none).
void warn_not_carried(std::span<const std::string> words);

// Names, in one WARN, the references the recipe's model, program, image, runtime and
// argument texts still hold ("$PORT", "${X}", "$(nproc)", "`nproc`", "$@"): the import
// did not run the script, so the back-end would get them as literal text.
void warn_unexpanded(const Recipe& recipe);

// Settles the program of a llama.cpp recipe whose script started `program` (the word as
// written): a program whose folder holds a reference is known only when the script
// runs, so the recipe names no program and a WARN says so; the plain name
// "llama-server" names no program either, since the kind's default runtime starts the
// same one; any other program stays the recipe's binary, with a WARN that the daemon
// starts it only when it allows custom binaries.
void settle_llama_program(Recipe& recipe, std::string_view program);

}  // namespace tesmari::engine::recipe
