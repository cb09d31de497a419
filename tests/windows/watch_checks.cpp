// Directory watches on Windows: a change-notification handle stays on the directory it
// was opened on, so a directory made again at a watched path must be another watch; and a
// directory whose path is past MAX_PATH is watched like any other.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "checks.hpp"
#include "long_folder.hpp"
#include "platform/dir_watch.hpp"
#include "platform/new_file.hpp"

namespace tesmari::windows_tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether a change of the watch `id` is taken within a generous wait: the system may
// report a change a moment after the call that made it.
bool reports_change(platform::DirWatch& watcher, platform::DirWatch::WatchId id) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto changes = watcher.take_changes();
    if (std::ranges::any_of(changes, [&](const auto& change) { return change.watch == id; })) {
      return true;
    }
    Sleep(20);
  }
  return false;
}

}  // namespace

void check_watch_of_a_folder_made_again(Check& check) {
  const fs::path root =
      fs::temp_directory_path() / (L"tesmari-watch-" + std::to_wstring(GetCurrentProcessId()));
  const fs::path watched = root / L"recipes";
  const fs::path moved = root / L"old";
  fs::create_directories(watched);
  const auto watcher = platform::make_dir_watch();
  const auto first = watcher->add(watched);
  check.expect(first.has_value() && watcher->add(watched) == first,
               "a folder watched twice is one watch");
  fs::rename(watched, moved);
  fs::create_directory(watched);
  const auto second = watcher->add(watched);
  check.expect(second.has_value() && second != first,
               "a folder made again at a watched path is another watch");
  check.expect(watcher->add(moved) == first, "the folder moved away keeps its watch");
  watcher->take_changes();
  std::ofstream(watched / L"a.toml") << "x";
  check.expect(second && reports_change(*watcher, *second),
               "a file written into the folder made again is reported by its watch");
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void check_watch_of_a_long_folder(Check& check) {
  LongFolder folder;
  const auto watcher = platform::make_dir_watch();
  const auto id = watcher->add(folder.path());
  if (!check.expect(id.has_value(), "a folder past MAX_PATH is watched")) return;
  check.expect(watcher->add(folder.path()) == id, "and watched twice is one watch");
  // Each file made after the change before it has been taken: no change may be lost
  // between a change taken and the next.
  for (const wchar_t* name : {L"first.toml", L"then.toml"}) {
    watcher->take_changes();
    const fs::path file = folder.path() / name;
    folder.remove_later(file);
    check.expect(platform::create_new_file(file).has_value() && reports_change(*watcher, *id),
                 "a file made in it is reported");
  }
}

}  // namespace tesmari::windows_tests
