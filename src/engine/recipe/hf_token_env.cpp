/*
 * Builds a back-end's variables in layers, where the order decides which value wins. The recipe's
 * table comes first and prepended values overwrite it; a hub token is then filled in only when
 * neither the map nor the daemon has one. The closing defaults use try_emplace, so they give way
 * to values already set.
 */
#include "engine/recipe/hf_token_env.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "engine/recipe/hf_ref.hpp"
#include "util/env.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace fs = std::filesystem;
namespace {

// A daemon variable; a name that cannot be a variable name is never set.
std::optional<std::string> daemon_variable(const std::string& name) {
  // c_str() would end the name at the NUL and look up a different variable.
  if (name.find('\0') != std::string::npos) return std::nullopt;
  return util::env_text(name.c_str());
}

std::optional<std::string> non_blank_variable(const char* name) {
  auto value = util::env_text(name);
  // Blankness is only tested; the value is returned as read, with its surrounding blanks.
  if (!value || util::is_blank(*value)) return std::nullopt;
  return value;
}

bool daemon_has_token() {
  // A blank token variable counts as unset, so the token files are still tried.
  return util::env_non_blank(kHfTokenVariable) || util::env_non_blank(kHubTokenVariable);
}

// Candidates in order of preference. Existence is not checked here, since read_hub_token passes
// over those it cannot read.
std::vector<fs::path> token_files() {
  std::vector<fs::path> files;
  if (const auto file = non_blank_variable("HF_TOKEN_FILE"))
    files.push_back(util::utf8_path(*file));
  if (const auto hf_home = non_blank_variable("HF_HOME")) {
    files.push_back(util::utf8_path(*hf_home) / "token");
  }
  if (const auto home = config::home_dir()) {
    files.push_back(*home / ".cache/huggingface/token");
    files.push_back(*home / ".huggingface/token");
  }
  return files;
}

std::optional<std::string> read_hub_token() {
  for (const fs::path& file : token_files()) {
    const auto content = util::read_text_file(file);
    if (!content) continue;
    const std::string_view token = util::trim_white_space(*content);
    if (!token.empty()) return std::string(token);
  }
  return std::nullopt;
}

}  // namespace

EnvMap hf_token_env(const Recipe& recipe) {
  EnvMap env = recipe.env;
  for (const auto& [name, prefix] : recipe.env_prepend) {
    // The inherited part comes from the daemon, not from the recipe's `env`: the prefix "/opt/bin"
    // and a daemon value "/usr/bin" give "/opt/bin:/usr/bin".
    const auto inherited = daemon_variable(name);
    env[name] =
        inherited && !inherited->empty() ? fmt::format("{}:{}", prefix, *inherited) : prefix;
  }
  // Only back-ends that fetch their model from the hub themselves get the token, and only
  // when no token is set already.
  if (parse_hf_ref(recipe.model) && !env.contains(kHfTokenVariable) &&
      !env.contains(kHubTokenVariable) && !daemon_has_token()) {
    if (const auto token = read_hub_token()) {
      // Both names are set, so a back-end that reads only one of them finds the token.
      env[kHfTokenVariable] = *token;
      env[kHubTokenVariable] = *token;
    }
  }
  // Runs after the recipe's table is copied, so an entry the recipe itself sets under this name
  // goes too.
  env.erase("HF_HUB_ENABLE_HF_TRANSFER");
  env.try_emplace("HF_XET_HIGH_PERFORMANCE", "1");
  if (recipe.backend == BackendKind::SgLang) {
    env.try_emplace("PYTHONWARNINGS", "ignore::UserWarning:__main__");
  }
  return env;
}

bool is_hub_token_variable(std::string_view name) {
  return name == kHfTokenVariable || name == kHubTokenVariable;
}

}  // namespace tesmari::engine::recipe
