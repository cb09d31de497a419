#pragma once
// The checks of the Windows test program, and the roles it plays when it starts itself.

#include <filesystem>
#include <optional>

#include "check_runner.hpp"

namespace tesmari::windows_tests {

// Platform layer.
void check_known_folders(Check& check);
void check_system_folder(Check& check);
void check_captured_output(Check& check);
void check_exit_codes(Check& check);
void check_missing_program(Check& check);
void check_tree_kill(Check& check);
void check_tree_ends_with_its_child(Check& check);
void check_sha256(Check& check);
// A back-end port that another process listens on; its child role is "listen ADDRESS".
void check_port_held_by_another_process(Check& check);
// UTF-8 text at the command line, the console and pipes; its child role is "text".
void check_text(Check& check);
int play_text_role(int argc, char** argv);

// Files, paths and the environment (file_checks.cpp).
void check_atomic_file_in_non_ascii_folder(Check& check);
void check_new_file_never_takes_an_entry(Check& check);
void check_empty_variables(Check& check);
void check_non_ascii_folders_from_text(Check& check);
void check_c_runtime_number_text(Check& check);
// Links to a folder made from Linux, named by TESMARI_CHECK_LINKS (link_checks.cpp).
void check_links_made_from_linux(Check& check);
// Directory watches (watch_checks.cpp).
void check_watch_of_a_folder_made_again(Check& check);
void check_watch_of_a_long_folder(Check& check);
// Paths past MAX_PATH (long_path_checks.cpp).
void check_long_folder_listing(Check& check);
void check_file_calls_past_max_path(Check& check);

// Child processes as the engine starts them.
void check_batch_file_arguments(Check& check);
void check_tool_child_outlives_it(Check& check);
void check_graceful_stop_holds_up_nothing(Check& check);
void check_inherited_standard_handles(Check& check);
void check_gui_folder(Check& check);

// Service entry.
void check_status_reports(Check& check);
void check_control_handler(Check& check);
void check_service_under_the_service_manager(Check& check);
void check_console_start_is_no_service(Check& check);

// This program's own file, which the checks start in the roles below.
std::filesystem::path self();

// Roles, chosen by the first argument:
//   output CODE ARG...   each ARG as "arg: ARG" and the variable TESMARI_CHECK_VALUE as
//                        "env: VALUE" on standard output, "to stderr" on standard error,
//                        then exits with CODE (decimal or 0x hexadecimal)
//   tree                 starts itself as "idle", writes "grandchild: PID", then waits
//   idle                 waits until it is ended
//   listen ADDRESS       listens on an ephemeral port of ADDRESS, writes "port: N", then
//                        waits until it is ended
//   service              the service "tesmari": Running until told to stop
//   service-failing      the service "tesmari" whose start fails at once
int play_child_role(int argc, char** argv);
// The roles of the process checks: "starter" (starts itself as "idle", writes
// "grandchild: PID" and ends; "starter holding" leaves the idle process holding its output
// open) and "/PID ..." (a taskkill that waits to be released); nothing for any other role.
std::optional<int> play_process_role(int argc, char** argv);
int play_service_role(bool failing);

}  // namespace tesmari::windows_tests
