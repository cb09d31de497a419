#pragma once
// The calls on an entry by its path that are neither reads, writes, listings nor watches
// (which have files of their own here): its status, size and time, folders made, entries
// removed, the path's canonical form. Every path the program is given goes through these,
// so that on Windows a path past the classic 260 characters reaches the system in its long
// form (windows/long_path.hpp), as it does for the listing: what is listed can be looked
// at and changed too. The C++ library's own calls cannot promise that: mingw-w64's
// std::filesystem hands the path as it stands to the C runtime, and its file times come
// from the C runtime's stat in whole seconds.
//
// Each keeps the contract of the std::filesystem call of its name that takes an
// error_code (the status of a missing entry is file_type::not_found, with the error set;
// remove of a missing entry is false without an error). POSIX: those calls. Windows: the
// Win32 calls, where
//   - permissions come down to the read-only attribute: perms::all without the write
//     bits for a read-only entry, perms::all otherwise;
//   - symlink_status tells a link as platform::link_target does (a symbolic link or a
//     junction, or Wine's Linux link to a folder), and every other entry as what it is;
//   - last_write_time is the time platform::list_folder gives, to the 100 ns;
//   - canonical is the path the system gives for the entry (GetFinalPathNameByHandleW),
//     in the letter case the volume holds; where it gives none (Wine past about 260
//     characters), the path absolute and lexically normal, its links not followed.
// Declared here and implemented in posix/ and windows/.

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tesmari::platform {

std::filesystem::file_status status(const std::filesystem::path& path, std::error_code& ec);
std::filesystem::file_status symlink_status(const std::filesystem::path& path, std::error_code& ec);
std::uintmax_t file_size(const std::filesystem::path& path, std::error_code& ec);
std::filesystem::file_time_type last_write_time(const std::filesystem::path& path,
                                                std::error_code& ec);
bool create_directories(const std::filesystem::path& path, std::error_code& ec);
bool remove(const std::filesystem::path& path, std::error_code& ec);
std::filesystem::path canonical(const std::filesystem::path& path, std::error_code& ec);
std::filesystem::path weakly_canonical(const std::filesystem::path& path, std::error_code& ec);

}  // namespace tesmari::platform
