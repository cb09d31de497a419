/*
 * Searches for an installation, shows a menu that depends on the result and carries out the chosen
 * action. Both menus are mapped to one set of actions, so a single switch serves them. The search
 * is repeated here and not taken from the report row, which holds only text. Whether the grant or
 * the installation succeeded is not returned; those functions report to the console themselves.
 */
#include "cli/doctor/fix_vllm.hpp"

#include <fmt/format.h>

#include "cli/doctor/find_vllm.hpp"
#include "cli/doctor/grant_vllm_access.hpp"
#include "cli/doctor/install_vllm.hpp"
#include "cli/doctor/prompts.hpp"
#include "platform/platform.hpp"
#include "util/path_text.hpp"

namespace tesmari::cli::doctor {
namespace {

enum class VllmAction { UseFound, Install, CustomPath, Skip };

// When the prompt yields no path, nothing is granted and nothing is printed here.
boost::asio::awaitable<void> grant_typed_path(Console& console, const DoctorPaths& paths) {
  if (auto path = prompt_path(console))
    co_await grant_vllm_access(console, paths, std::move(*path));
}

}  // namespace

boost::asio::awaitable<void> fix_vllm(Console& console, const DoctorPaths& paths) {
  console.write_out("--- vLLM ---\n");
  const auto found = co_await find_vllm(paths);
  VllmAction action = VllmAction::Skip;
  if (found) {
    console.write_out(fmt::format("vLLM found at: {}\n\n", util::path_text(*found)));
    // The order must match the menu texts below, since the chosen index picks the action.
    constexpr VllmAction kActions[] = {VllmAction::UseFound, VllmAction::Install,
                                       VllmAction::CustomPath, VllmAction::Skip};
    action =
        kActions[prompt_choice(console, {"Use this existing installation (recommended)",
                                         "Install a separate copy for the tesmari service (via uv)",
                                         "Enter a custom path", "Skip"})];
  } else {
    console.write_out("vLLM is not installed on this system.\n\n");
    // Without a found program the indexes shift by one: choice 0 is Install here but UseFound in
    // the menu above, which is why the index is turned into an action at once.
    constexpr VllmAction kActions[] = {VllmAction::Install, VllmAction::CustomPath,
                                       VllmAction::Skip};
    action = kActions[prompt_choice(
        console, {"Install vLLM for the tesmari service (via uv)", "Enter a custom path", "Skip"})];
  }
  switch (action) {
    case VllmAction::UseFound:
      // `found` holds a value here because only the first menu offers UseFound. The path goes on
      // as its raw bytes, while the text form is kept for display.
      co_await grant_vllm_access(console, paths, platform::path_bytes(*found));
      break;
    case VllmAction::Install:
      co_await install_vllm_for_service(console, paths);
      break;
    case VllmAction::CustomPath:
      co_await grant_typed_path(console, paths);
      break;
    case VllmAction::Skip:
      console.write_out("  Skipping.\n");
      break;
  }
  console.write_out("\n");
}

}  // namespace tesmari::cli::doctor
