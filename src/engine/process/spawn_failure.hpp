#pragma once
// The text of a back-end that could not be started: the program, the operating
// system's error and advice on what to do about it.

#include <string>
#include <string_view>

#include "engine/process/start_errors.hpp"
#include "platform/process.hpp"

namespace tesmari::engine::process {

// The advice appended to a spawn error; `display_name` names the back-end (for
// llama.cpp recipes the launch program itself).
std::string spawn_failure_hint(std::string_view display_name, const platform::SpawnError& error);

// "{program}: {error}\n\n{hint}"; `what` is the program, or the program and the process
// that failed ("lms log stream").
SpawnFailed spawn_failed(std::string_view what, const platform::SpawnError& error,
                         std::string_view display_name);

}  // namespace tesmari::engine::process
