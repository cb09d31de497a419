#pragma once
// Runtime discovery: a runtime name to the program that serves it and the arguments
// placed before the back-end's own. An explicit [runtimes.NAME] table always wins; else
// built-in knowledge of where each supported runtime is usually installed, ending in a
// bare program name that process creation looks up.
//
// Every call probes the file system again (metadata only; nothing is run). Nothing
// reports an error: a missing home directory or search path only removes candidates.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/daemon_config.hpp"
#include "config/toml_config.hpp"

namespace tesmari::config {

// The bare program names that discovery falls back to.
namespace default_program {
inline constexpr std::string_view kVllm = "vllm";
inline constexpr std::string_view kUnsloth = "unsloth";
inline constexpr std::string_view kMlxVlm = "mlx_vlm.server";
inline constexpr std::string_view kVq = "vq";
inline constexpr std::string_view kOllama = "ollama";
inline constexpr std::string_view kLms = "lms";
inline constexpr std::string_view kOskrelServe = "oskrel-serve";
inline constexpr std::string_view kLlamaServer = "llama-server";
}  // namespace default_program

// The places discovery searches besides the program search path.
struct DiscoveryPlaces {
  // The home directory (home_dir()); home-relative candidates need it.
  std::optional<std::filesystem::path> home;
  // The running program's directory; launcher-script candidates beside it need it.
  std::optional<std::filesystem::path> program_dir;
  // Where absolute candidates such as "/usr/local/bin/lms" are looked for: "/".
  std::filesystem::path root = "/";
};

// The real places: home_dir(), the running executable's directory and "/".
DiscoveryPlaces discovery_places();

// The runtime named `name` (exact, case-sensitive): the configuration's own entry, else
// built-in discovery for the names it knows ("lms", "vllm", "llama-cpp", "dunel",
// "oskrel", "tavolune", "ollama", "mlx-vlm", "unsloth-studio", "velquarin" and the
// exllama family "tabby", "tabbyapi", "exllama", "exllamav2", "exllamav3"); nothing for
// any other name.
std::optional<RuntimeConfig> resolve_runtime(const DaemonConfig& config, std::string_view name);
std::optional<RuntimeConfig> resolve_runtime_in(const DaemonConfig& config, std::string_view name,
                                                const DiscoveryPlaces& places);

// The OpenVINO back-end's runtime: [runtimes.openvino], else [runtimes.npu], else
// "python" with an npu-server.py launcher found beside the running program.
std::optional<RuntimeConfig> resolve_openvino_runtime(const DaemonConfig& config);
std::optional<RuntimeConfig> resolve_openvino_runtime_in(const DaemonConfig& config,
                                                         const DiscoveryPlaces& places);

// What a PATH search takes as found.
enum class PathMatch : std::uint8_t {
  Runnable,     // a file that can be run as it stands (platform::is_runnable_file)
  RegularFile,  // any regular file (links followed), whether it may be run or not
};

// The first `name` in the PATH directories that `match` accepts, in order; in each
// directory the bare name first, then the name with each of
// platform::program_extensions() appended.
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  PathMatch match = PathMatch::Runnable);

// The velquarin program under the home directory (".local/bin/vq", then "bin/vq").
std::optional<std::string> find_vq_binary();

}  // namespace tesmari::config
