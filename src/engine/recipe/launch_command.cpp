/*
 * Builds the program and argument list that start a recipe's back-end. Container kinds become a
 * docker command; for the others choose_runtime picks the program, and its configured arguments
 * come before the recipe's rendered ones. The order of the later steps matters, because they edit
 * the finished list in place: first a "serve" word may be removed, then the listen flags are set.
 */
#include "engine/recipe/launch_command.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "config/runtime.hpp"
#include "engine/recipe/docker_run_args.hpp"
#include "engine/recipe/model_path.hpp"
#include "engine/recipe/render_args.hpp"
#include "engine/recipe/set_flag.hpp"

namespace tesmari::engine::recipe {
namespace {

using Args = std::vector<std::string>;

// Takes `more` by value so that its strings can be moved out instead of copied.
void append(Args& args, Args more) {
  args.insert(args.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

LaunchCommand container_command(const Recipe& recipe, const config::DaemonConfig& config) {
  const std::string_view image =
      recipe.image ? std::string_view(*recipe.image) : kind_info(recipe.backend).default_image;
  // Docker passes the words after the image to the container, so the model and the server's flags
  // are appended behind these arguments.
  LaunchCommand command{"docker", docker_run_args(config, image, host_hf_cache_dir())};
  Args& args = command.args;
  // This kind names its server program and writes the listen flags ahead of the recipe's
  // arguments. The other container kinds name no program, which leaves that to the image, and set
  // the listen flags once the recipe's arguments are in the list.
  if (recipe.backend == BackendKind::TrtLlm) {
    append(args, {"trtllm-serve", expand_tilde(recipe.model), "--host",
                  std::string(kContainerListenHost), "--port", std::string(kContainerListenPort)});
    append(args, render_args(recipe));
  } else {
    args.push_back(expand_tilde(recipe.model));
    append(args, render_args(recipe));
    set_flag(args, "--host", kContainerListenHost);
    set_flag(args, "--port", kContainerListenPort);
  }
  return command;
}

// The hyphen is part of the prefix: "npu-fast" is an alias, "npus" is not.
bool is_openvino_alias(std::string_view name) {
  return name == "npu" || name == "openvino" || name.starts_with("openvino-") ||
         name.starts_with("npu-");
}

std::expected<config::RuntimeConfig, EngineError> named_runtime(const Recipe& recipe,
                                                                const config::DaemonConfig& config,
                                                                const std::string& name) {
  // A runtime configured under the exact name wins over the alias. If the alias finds nothing
  // either, the error carries the name the recipe asked for.
  if (auto runtime = config::resolve_runtime(config, name)) return std::move(*runtime);
  if (recipe.backend == BackendKind::OpenVino && is_openvino_alias(name)) {
    if (auto runtime = config::resolve_openvino_runtime(config)) return std::move(*runtime);
  }
  return std::unexpected(EngineError::UnknownRuntime{name});
}

std::expected<config::RuntimeConfig, EngineError> default_runtime(
    const Recipe& recipe, const config::DaemonConfig& config) {
  const BackendKindInfo& info = kind_info(recipe.backend);
  // The first two cases always return; only Named goes on to the lookup by the kind's default name
  // below.
  switch (info.default_runtime) {
    case DefaultRuntime::OpenVino:
      if (auto runtime = config::resolve_openvino_runtime(config)) return std::move(*runtime);
      return std::unexpected(EngineError::UnsafeRecipe{fmt::format(
          "recipe '{}' uses backend 'openvino' but no OpenVINO runtime is configured; define "
          "[runtimes.openvino] or [runtimes.npu], or use a package build that bundles the NPU "
          "launcher",
          recipe.name)});
    case DefaultRuntime::None:
      return std::unexpected(EngineError::UnsafeRecipe{
          fmt::format("recipe '{}' uses backend '{}' and must specify a named runtime", recipe.name,
                      info.listing_word)});
    case DefaultRuntime::Named:
      break;
  }
  if (auto runtime = config::resolve_runtime(config, info.default_runtime_name)) {
    return std::move(*runtime);
  }
  return std::unexpected(EngineError::UnknownRuntime{std::string(info.default_runtime_name)});
}

// The program and its leading arguments, as configured (not yet tilde-expanded).
std::expected<config::RuntimeConfig, EngineError> choose_runtime(
    const Recipe& recipe, const config::DaemonConfig& config) {
  // A named runtime takes precedence over a binary: when the recipe has both, the binary is not
  // looked at, and an unknown runtime is an error instead of a reason to try the binary.
  if (recipe.runtime) return named_runtime(recipe, config, *recipe.runtime);
  if (recipe.binary) {
    // A custom binary gets no leading arguments, so its list starts with the recipe's rendered
    // ones.
    if (config.allow_custom_binaries) return config::RuntimeConfig{*recipe.binary, {}};
    return std::unexpected(EngineError::UnsafeRecipe{fmt::format(
        "recipe '{}' specifies custom binary '{}' but custom binaries are disabled; use a named "
        "runtime or start tesmari with --allow-custom-binaries",
        recipe.name, *recipe.binary)});
  }
  return default_runtime(recipe, config);
}

// sglang's "python -m sglang.launch_server" takes no "serve" subcommand.
void drop_serve_for_launch_server(const config::RuntimeConfig& runtime, Args& args) {
  // The test reads the runtime's configured arguments, not the recipe's, and matches part of a
  // word, so "sglang.launch_server" counts.
  const bool launch_server = std::any_of(
      runtime.args.begin(), runtime.args.end(),
      [](const std::string& arg) { return arg.find("launch_server") != std::string::npos; });
  if (!launch_server) return;
  // Removes only the first word that is exactly "serve": "-m sglang.launch_server serve --x 1"
  // becomes "-m sglang.launch_server --x 1".
  if (const auto serve = std::find(args.begin(), args.end(), "serve"); serve != args.end()) {
    args.erase(serve);
  }
}

}  // namespace

std::expected<LaunchCommand, EngineError> build_launch_command(const Recipe& recipe,
                                                               const config::DaemonConfig& config) {
  const BackendKindInfo& info = kind_info(recipe.backend);
  if (info.runs_in_container) return container_command(recipe, config);

  auto runtime = choose_runtime(recipe, config);
  if (!runtime) return std::unexpected(std::move(runtime.error()));

  LaunchCommand command{expand_tilde(runtime->path), {}};
  for (const std::string& arg : runtime->args) command.args.push_back(expand_tilde(arg));
  append(command.args, render_args(recipe));
  // Runs after the append because it searches the whole list, rendered arguments included.
  if (recipe.backend == BackendKind::SgLang) drop_serve_for_launch_server(*runtime, command.args);
  // Set last, so that set_flag works on a list that already holds any listen flags from the
  // runtime or the recipe. Here the address comes from the configuration, while containers use
  // fixed constants. Kinds without this property keep their arguments as they are.
  if (info.imposes_listen_flags) {
    set_flag(command.args, "--port", std::to_string(config.backend_port_base));
    set_flag(command.args, "--host", config.backend_host);
  }
  return command;
}

}  // namespace tesmari::engine::recipe
