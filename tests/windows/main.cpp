// The Windows test program: the platform layer and the service entry, checked under
// Windows or Wine. Without arguments it runs every check; "only NAME..." runs the checks
// of those names; any other first argument is a role that a check started it in.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "checks.hpp"

namespace tesmari::windows_tests {
namespace {

// Without arguments the whole table goes to run_checks in this order. With `only`, each argument
// is looked up in the name field, so a name is also a command-line key: it has to stay unique,
// because the search stops at the first match. A check that is left out here is reached by neither
// way. The array deduces its size, so a new entry needs no count.
constexpr std::array kChecks{
    NamedCheck{"known folders", check_known_folders},
    NamedCheck{"system folder and service log", check_system_folder},
    NamedCheck{"process start with captured output", check_captured_output},
    NamedCheck{"exit codes", check_exit_codes},
    NamedCheck{"missing program", check_missing_program},
    NamedCheck{"job object ends a process tree", check_tree_kill},
    NamedCheck{"process tree ends with its ChildProcess", check_tree_ends_with_its_child},
    NamedCheck{"SHA-256 through the system's cryptography API", check_sha256},
    NamedCheck{"a folder with a path past MAX_PATH is listed", check_long_folder_listing},
    NamedCheck{"what is listed past MAX_PATH is read, changed and removed",
               check_file_calls_past_max_path},
    NamedCheck{"a port another process listens on is not chosen",
               check_port_held_by_another_process},
    NamedCheck{"atomic writes in a non-ASCII folder", check_atomic_file_in_non_ascii_folder},
    NamedCheck{"a new file never takes an existing entry", check_new_file_never_takes_an_entry},
    NamedCheck{"empty variables stay set", check_empty_variables},
    NamedCheck{"non-ASCII folders from UTF-8 text", check_non_ascii_folders_from_text},
    NamedCheck{"links to a folder made from Linux", check_links_made_from_linux},
    NamedCheck{"a folder made again at a watched path is watched anew",
               check_watch_of_a_folder_made_again},
    NamedCheck{"a folder with a path past MAX_PATH is watched", check_watch_of_a_long_folder},
    NamedCheck{"batch file arguments through cmd.exe", check_batch_file_arguments},
    NamedCheck{"a tool's child outlives the tool", check_tool_child_outlives_it},
    NamedCheck{"a graceful stop holds up no start", check_graceful_stop_holds_up_nothing},
    NamedCheck{"inherited standard handles", check_inherited_standard_handles},
    NamedCheck{"a folder at the GUI path", check_gui_folder},
    NamedCheck{"number text of the C runtime", check_c_runtime_number_text},
    NamedCheck{"UTF-8 text at the command line, the console and pipes", check_text},
    NamedCheck{"service status reports", check_status_reports},
    NamedCheck{"service control handler table", check_control_handler},
    NamedCheck{"service under the service manager", check_service_under_the_service_manager},
    NamedCheck{"a console start is no service", check_console_start_is_no_service},
};

// The checks named by `names`, in their order; nothing when a name is no check's.
std::vector<NamedCheck> chosen_checks(std::span<char*> names) {
  // Repeated names are kept: giving "exit codes" twice yields two entries.
  std::vector<NamedCheck> chosen;
  for (const char* name : names) {
    // Wrapping the argument in a string_view compares characters and not pointers. The match is
    // exact, so "Exit codes" does not find "exit codes".
    const auto found = std::ranges::find(kChecks, std::string_view(name), &NamedCheck::name);
    if (found == kChecks.end()) {
      std::printf("no check is named \"%s\"\n", name);
      // One unknown name drops the names already matched as well, so a typing error cannot pass
      // for a shorter successful run.
      return {};
    }
    chosen.push_back(*found);
  }
  return chosen;
}

}  // namespace
}  // namespace tesmari::windows_tests

// For checks the exit code is 0 when run_checks returns 0 and 1 otherwise; 2 means that `only`
// selected nothing. A role's exit code is whatever its play function returns.
int main(int argc, char** argv) {
  using namespace tesmari::windows_tests;
  if (argc >= 2) {
    const std::string_view role = argv[1];
    if (role == "only") {
      // Skips the program's path and `only`. With nothing after `only` the span is empty, and the
      // result is 2, as for an unknown name.
      const std::vector<NamedCheck> chosen = chosen_checks(std::span(argv + 2, argv + argc));
      if (chosen.empty()) return 2;
      return run_checks(chosen) == 0 ? 0 : 1;
    }
    if (role == "service") return play_service_role(false);
    if (role == "service-failing") return play_service_role(true);
    if (role == "text") return play_text_role(argc, argv);
    // This takes whatever the tests above did not match, so a misspelt `only` ends up here too and
    // does not start a full run.
    return play_child_role(argc, argv);
  }
  return run_checks(kChecks) == 0 ? 0 : 1;
}
