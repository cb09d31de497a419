#pragma once
// File access-control entries for the service user, set through "sudo -n setfacl". Each
// call is a checked step: a failure is reported on the console and returned as false.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/console.hpp"

namespace tesmari::cli::doctor {

// "sudo -n setfacl -m u:USER:PERMS PATH".
boost::asio::awaitable<bool> setfacl(Console& console, const std::filesystem::path& path,
                                     std::string_view perms, const std::string& user);

// "sudo -n setfacl -R -m u:USER:PERMS PATH".
boost::asio::awaitable<bool> setfacl_recursive(Console& console,
                                               const std::filesystem::path& path,
                                               std::string_view perms, const std::string& user);

// Grants "x" on each folder that leads to `path` from `home_root` down: for
// /home/alice/.local/bin/vllm with the root /home, on /home, /home/alice,
// /home/alice/.local and /home/alice/.local/bin, in that order. Folders outside the
// home root are left alone. Stops at the first failure.
boost::asio::awaitable<bool> grant_traverse(Console& console, const std::filesystem::path& path,
                                            const std::string& user,
                                            const std::filesystem::path& home_root);

}  // namespace tesmari::cli::doctor
