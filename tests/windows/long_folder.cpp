/*
 * Builds a chain of nested folders, outermost first, until the path is longer than 300 characters,
 * and takes it down in reverse. Entries put inside are remembered in the order they were added and
 * are removed before the chain, because Windows removes a folder only when it is empty.
 */
#include "long_folder.hpp"

#include <string>
#include <utility>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/windows/long_path.hpp"

namespace tesmari::windows_tests {

namespace fs = std::filesystem;

LongFolder::LongFolder() {
  fs::path folder =
      fs::temp_directory_path() / (L"tesmari-long-" + std::to_wstring(GetCurrentProcessId()));
  chain_.push_back(folder);
  // Each step adds 61 characters, a separator and 60 letters: a start of 40 goes to 101, 162, 223,
  // 284 and 345, where the loop ends.
  while (folder.native().size() <= 300) {
    folder /= std::wstring(60, L'd');
    chain_.push_back(folder);
  }
  for (const fs::path& link : chain_) {
    CreateDirectoryW(platform::long_path_form(link).c_str(), nullptr);
  }
}

LongFolder::~LongFolder() {
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    const std::wstring name = platform::long_path_form(*entry);
    // DeleteFileW fails on a folder, so the second call takes those; an entry that is already gone
    // fails both without harm.
    if (!DeleteFileW(name.c_str())) RemoveDirectoryW(name.c_str());
  }
  for (auto link = chain_.rbegin(); link != chain_.rend(); ++link) {
    RemoveDirectoryW(platform::long_path_form(*link).c_str());
  }
}

bool LongFolder::add_file(const wchar_t* name, std::string_view bytes) {
  // Noted before the file is made, so that one left half written is removed too; entries_.back()
  // below is this path.
  remove_later(path() / name);
  const HANDLE file = CreateFileW(platform::long_path_form(entries_.back()).c_str(), GENERIC_WRITE,
                                  0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return whole;
}

void LongFolder::remove_later(fs::path entry) {
  entries_.push_back(std::move(entry));
}

}  // namespace tesmari::windows_tests
