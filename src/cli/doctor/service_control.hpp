#pragma once
// How the tesmari service is started and restarted on this kind of host: systemd's
// "tesmari" unit on Linux, the service control manager on Windows. The texts name the
// commands a person would type; the start command is also what the Daemon fixer runs.

#include <string_view>

#include "cli/doctor/program_run.hpp"

namespace tesmari::cli::doctor {

// The Daemon menu's first item.
std::string_view start_service_item();
// The command that starts the service, run by the Daemon fixer.
ProgramCall start_service_call();
// The command to try by hand when the start failed.
std::string_view start_service_by_hand();
// The four lines (the first one empty) that tell a person how to restart the service
// so that it picks up a new vLLM.
std::string_view restart_hint();

}  // namespace tesmari::cli::doctor
