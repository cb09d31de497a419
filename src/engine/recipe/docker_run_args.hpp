#pragma once
// The fixed head of a container back-end's command line ("docker run ...").

#include <string>
#include <string_view>
#include <vector>

#include "config/daemon_config.hpp"

namespace tesmari::engine::recipe {

// Where the container's HF_HOME lives; the host's model-hub cache is mounted there.
inline constexpr std::string_view kContainerHfHome = "/root/.cache/huggingface";

// The host's model-hub cache folder that is mounted into a container: the home
// directory joined with ".cache" and "huggingface" (as display text), or
// kContainerHfHome without a home directory.
std::string host_hf_cache_dir();

// "run --rm --ipc host --gpus all --ulimit memlock=-1 --ulimit stack=67108864
//  -p HOST:PORT:8000 -e HF_HOME=/root/.cache/huggingface -e HF_XET_HIGH_PERFORMANCE=1
//  -v CACHE:/root/.cache/huggingface IMAGE", with HOST and PORT the configuration's
// back-end address. The port is published on that address only (an IPv6 address goes in
// brackets), never on every interface. No hub token enters the container.
std::vector<std::string> docker_run_args(const config::DaemonConfig& config, std::string_view image,
                                         std::string_view cache_dir);

}  // namespace tesmari::engine::recipe
