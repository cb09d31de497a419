#pragma once
// The repair of the "llama.cpp" row: advice on building llama-server. Runs nothing.

#include "cli/console.hpp"

namespace tesmari::cli::doctor {

void fix_llama_cpp(Console& console);

}  // namespace tesmari::cli::doctor
