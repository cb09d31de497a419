#pragma once
// The commands that give the service user file access-control entries: "sudo -n
// setfacl" on one path, recursively, or on each folder that leads to a path.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/doctor/program_run.hpp"

namespace tesmari::cli::doctor {

// "sudo -n setfacl -m u:USER:PERMS PATH".
ProgramCall setfacl(const std::filesystem::path& path, std::string_view perms,
                    const std::string& user);

// "sudo -n setfacl -R -m u:USER:PERMS PATH", with a limit long enough for a model cache.
ProgramCall setfacl_recursive(const std::filesystem::path& path, std::string_view perms,
                              const std::string& user);

// "x" on each folder that leads to `path` from `home_root` down: for
// /home/alice/.local/bin/vllm with the root /home, on /home, /home/alice,
// /home/alice/.local and /home/alice/.local/bin, in that order. Folders outside the
// home root (compared component by component) get nothing.
std::vector<ProgramCall> grant_traverse(const std::filesystem::path& path, const std::string& user,
                                        const std::filesystem::path& home_root);

}  // namespace tesmari::cli::doctor
