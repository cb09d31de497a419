#pragma once
// The error of a back-end that could not be started: the program, the operating
// system's error and advice on what to do about it.

#include <optional>
#include <string>
#include <string_view>

#include "engine/recipe/backend_kind.hpp"
#include "engine/recipe/engine_error.hpp"
#include "platform/process.hpp"

namespace tesmari::engine::process {

// How the advice names a back-end of `kind`: its product ("vLLM", "LM Studio (lms)"),
// or, for llama.cpp, the launch program `program` itself.
std::string backend_display_name(recipe::BackendKind kind, std::string_view program);

// The advice appended to a spawn error when the program was not found or may not be run;
// none for any other refusal (an argument the system cannot pass on, for one), where the
// error says all there is and "not installed" would send the user the wrong way.
std::optional<std::string> spawn_failure_hint(std::string_view display_name,
                                              const platform::SpawnError& error);

// SpawnFailed "{what}: {error}\n\n{hint}", or "{what}: {error}" without a hint; `what` is
// the program, or the program and the process that failed ("lms log stream").
recipe::EngineError spawn_failed(std::string_view what, const platform::SpawnError& error,
                                 std::string_view display_name);

}  // namespace tesmari::engine::process
