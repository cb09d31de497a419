// Paths past MAX_PATH: a folder is listed, and what the listing shows is looked at, read,
// written, moved and removed through the same long form.
#include <algorithm>
#include <chrono>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on:
#include <io.h>

#include "checks.hpp"
#include "long_folder.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_listing.hpp"
#include "platform/new_file.hpp"
#include "platform/platform.hpp"
#include "util/atomic_file.hpp"
#include "util/text_file.hpp"

namespace tesmari::windows_tests {
namespace {

namespace fs = std::filesystem;

// The sorted names of a listing, or the error's text.
std::string listed(
    const std::expected<std::vector<platform::FolderEntry>, std::error_code>& entries) {
  if (!entries) return "error: " + entries.error().message();
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(platform::path_bytes(entry.name));
  std::ranges::sort(names);
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

// The listing's time of the entry `name` of `folder`; min() when it is not listed.
fs::file_time_type listed_time(const fs::path& folder, const fs::path& name) {
  const auto entries = platform::list_folder(folder);
  if (!entries) return fs::file_time_type::min();
  const auto found = std::ranges::find(*entries, name, &platform::FolderEntry::name);
  return found == entries->end() ? fs::file_time_type::min() : found->last_write_time;
}

}  // namespace

void check_long_folder_listing(Check& check) {
  LongFolder folder;
  if (!check.expect(folder.add_file(L"a.toml") && folder.add_file(L"b.toml"),
                    "files are made in a folder with a path of over 300 characters")) {
    return;
  }
  // The working folder holds other entries, which a listing that falls back to it shows.
  check.expect(
      listed(platform::list_folder(folder.path())) == "a.toml b.toml ",
      "the long folder's own entries are listed: " + listed(platform::list_folder(folder.path())));
  const fs::path forward(folder.path().generic_wstring());
  check.expect(listed(platform::list_folder(forward)) == "a.toml b.toml ",
               "also when the path is written with forward slashes: " +
                   listed(platform::list_folder(forward)));
  const auto entries = platform::list_folder(folder.path());
  const auto age = entries && !entries->empty()
                       ? fs::file_time_type::clock::now() - entries->front().last_write_time
                       : fs::file_time_type::duration::max();
  check.expect(age > -std::chrono::hours(24) && age < std::chrono::hours(24),
               "an entry's time is the time it was written");
  check.expect(!platform::list_folder(folder.path() / L"missing") &&
                   !platform::list_folder(folder.path() / L"a.toml"),
               "a missing folder and a file are errors, not listings");
}

void check_file_calls_past_max_path(Check& check) {
  // Every name here ends in a dot, which the long form keeps and the ordinary one drops.
  // Wine sets no limit of its own on paths, so that a call that took the ordinary form
  // shows only so: it misses an entry that the listing shows, or makes one that the
  // listing shows by another name.
  LongFolder folder;
  const fs::path& root = folder.path();
  const std::string text = "backend = \"llama-cpp\"\n";
  if (!check.expect(folder.add_file(L"recipe.", text),
                    "a file is made in a folder with a path of over 300 characters")) {
    return;
  }
  const fs::path recipe = root / L"recipe.";
  const fs::path made = root / L"made";
  const fs::path deeper = made / L"deeper.";
  const fs::path created = root / L"created.";
  const fs::path moved = deeper / L"moved.";
  const fs::path log = root / L"log.";
  for (const fs::path& entry : {made, deeper, created, moved, log}) folder.remove_later(entry);
  std::error_code ec;

  // What the listing shows is looked at and read.
  const auto read = util::read_file_bytes(recipe);
  check.expect(read && *read == text, "the file listed is read");
  check.expect(fs::is_regular_file(platform::status(recipe, ec)) &&
                   fs::is_regular_file(platform::symlink_status(recipe, ec)),
               "the file listed is a regular file");
  check.expect(platform::file_size(recipe, ec) == text.size(), "its size is its bytes'");
  check.expect(platform::last_write_time(recipe, ec) == listed_time(root, L"recipe."),
               "its time is the one its listing gives");
  check.expect(platform::is_runnable_file(recipe), "it may be run");
  const fs::path canonical = platform::canonical(recipe, ec);
  check.expect(!ec && canonical.filename() == L"recipe.", "its canonical path names it");
  const fs::path below = platform::weakly_canonical(recipe / L"x.", ec);
  check.expect(!ec && below == canonical / L"x.",
               "a path below it is made canonical as far as it exists");

  // What is made and changed is listed by the name it was given.
  const std::string edited = text + "model = \"m\"\n";
  check.expect(!util::write_file_atomically(recipe, edited), "the file listed is replaced");
  const auto reread = util::read_file_bytes(recipe);
  check.expect(reread && *reread == edited, "the file listed holds what replaced it");
  check.expect(platform::create_directories(deeper, ec) && !ec,
               "folders are made on the way: " + ec.message());
  check.expect(!platform::create_directories(deeper, ec) && !ec,
               "a folder that is there is not made again");
  auto file = platform::create_new_file(created);
  check.expect(file && !file->write_all("new") && !file->close(), "a new file is written");
  const auto descriptor = platform::open_append_only(log);
  check.expect(descriptor && platform::write_all(*descriptor, "line\n"), "a log is appended to");
  if (descriptor) _close(*descriptor);
  check.expect(listed(platform::list_folder(root)) == "created. log. made recipe. ",
               "the folder lists what was made and replaced by its own names: " +
                   listed(platform::list_folder(root)));
  check.expect(listed(platform::list_folder(made)) == "deeper. ",
               "and the folder made: " + listed(platform::list_folder(made)));
  check.expect(!platform::move_file(created, moved, platform::Placement::OnlyNew) &&
                   listed(platform::list_folder(deeper)) == "moved. ",
               "a file is moved to its new name: " + listed(platform::list_folder(deeper)));

  // What the listing shows is removed.
  check.expect(platform::remove(moved, ec) && platform::remove(deeper, ec) &&
                   platform::remove(recipe, ec) && platform::remove(log, ec),
               "a file and a folder are removed: " + ec.message());
  check.expect(listed(platform::list_folder(root)) == "made ",
               "the folder lists what is left: " + listed(platform::list_folder(root)));
  check.expect(!platform::remove(recipe, ec) && !ec, "removing what is not there does nothing");
}

}  // namespace tesmari::windows_tests
