// Symbolic links on Windows as the recipe store meets them: links to a folder that
// scripts/windows_test.sh makes from Linux before this program runs (Wine makes none
// itself), seen through the platform layer, followed by LinkTrail and watched where they
// lead. Wine 8.0 shows a Linux link to a file as the file it leads to, so no link to a
// file is among them.
#include <filesystem>
#include <optional>
#include <string>

#include "checks.hpp"
#include "engine/recipe_store/link_trail.hpp"
#include "platform/dir_watch.hpp"
#include "platform/platform.hpp"
#include "platform/symbolic_link.hpp"
#include "util/path_text.hpp"

namespace tesmari::windows_tests {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
  return platform::path_bytes(path);
}

}  // namespace

void check_links_made_from_linux(Check& check) {
  // real\f.toml; absolute -> <folder>\real; relative -> real; chain -> relative.
  const std::optional<std::string> folder = platform::get_env("TESMARI_CHECK_LINKS");
  if (!folder) {
    check.skip(
        "TESMARI_CHECK_LINKS does not name the folder of links that "
        "scripts/windows_test.sh makes");
    return;
  }
  const fs::path root = util::utf8_path(*folder);
  const fs::path real = root / L"real";

  for (const fs::path& plain : {real, real / L"f.toml"}) {
    const auto target = platform::link_target(plain);
    check.expect(target && !*target, text_of(plain) + " is no link");
  }
  check.expect(!platform::link_target(root / L"missing"), "a missing entry is an error");
  for (const wchar_t* name : {L"absolute", L"relative"}) {
    const auto target = platform::link_target(root / name);
    // Windows gives the target the link holds, Wine where the link leads in the end:
    // either way, from the link's folder, real.
    check.expect(target && *target && (root / **target).lexically_normal() == real,
                 text_of(root / name) + " is a link to real: " +
                     (target && *target ? text_of(**target) : std::string("none")));
  }

  const engine::recipe_store::LinkTrail trail =
      engine::recipe_store::follow_links(root / L"chain" / L"f.toml");
  check.expect(trail.resolved == real / L"f.toml",
               "chain\\f.toml leads to real\\f.toml: " + text_of(trail.resolved));
  check.expect(!trail.links.empty() && trail.links.front() == root / L"chain",
               "the trail of chain\\f.toml names the link chain first");

  // One watch for the folder under either name: a handle watches where the link leads.
  const auto watcher = platform::make_dir_watch();
  const auto through_link = watcher->add(root / L"absolute");
  check.expect(through_link && through_link == watcher->add(real),
               "the folder watched through a link is the folder it leads to");
}

}  // namespace tesmari::windows_tests
