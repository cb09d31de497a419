#pragma once
// How the doctor looks for the programs it reports on and uses (llama-server, vllm,
// setfacl) along PATH.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tesmari::cli::doctor {

// The first regular file that PATH (and on Windows PATHEXT) make of `name`, as joined.
// Unlike the search that starts programs, a file without the execute bit counts as found,
// so that the report can say it is there but cannot be run instead of calling it missing.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace tesmari::cli::doctor
