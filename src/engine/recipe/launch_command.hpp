#pragma once
// A recipe turned into the back-end program to start and its exact argument list. The
// process environment is built beside it (hf_token_env).

#include <expected>
#include <string>
#include <vector>

#include "config/daemon_config.hpp"
#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

struct LaunchCommand {
  std::string program;            // a path or a bare program name, passed on unchanged
  std::vector<std::string> args;  // one element per argument; never quoted or split
  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// The command of `recipe` listening on `config`'s backend_host and backend_port_base
// (the spawner passes a copy holding the address it chose; callers that only show the
// command pass the configuration as loaded).
//
// The program: "docker" for container kinds (vllm-docker, trtllm; `runtime` and `binary`
// are not consulted); else the recipe's runtime (an unconfigured "npu", "openvino",
// "npu-*" or "openvino-*" of an openvino recipe falls back to the OpenVINO runtime);
// else its `binary`, only while allow_custom_binaries is on; else the kind's default
// runtime. Then the runtime's own arguments, the rendered recipe arguments
// (render_args) and, except for ollama and lms, "--port" and "--host" set to the
// back-end address. sglang drops its leading "serve" when a runtime argument runs
// "launch_server". Paths and texts are tilde-expanded.
//
// Fails with UnknownRuntime (the name that does not resolve) or UnsafeRecipe (a custom
// binary while those are disabled; openvino without an OpenVINO runtime; acestep without
// runtime or binary). Reads runtime discovery and the home directory; changes nothing.
std::expected<LaunchCommand, EngineError> build_launch_command(const Recipe& recipe,
                                                               const config::DaemonConfig& config);

}  // namespace tesmari::engine::recipe
