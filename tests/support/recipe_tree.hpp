#pragma once
// A machine of its own for recipe tests: a working directory, the system and user
// configuration directories and a home directory under one temporary folder, with the
// environment and the working directory pointing at them while the object lives.
//
//   <root>/work            working directory (its "recipes" is a system directory)
//   <root>/system/recipes  TESMARI_SYSTEM_DIR's recipes
//   <root>/config/recipes  TESMARI_CONFIG_DIR's recipes (the user directory)
//   <root>/home            HOME

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::test_support {

// The text of a vLLM recipe for `model`.
inline std::string vllm_recipe_text(std::string_view model) {
  return fmt::format("backend = \"vllm\"\nmodel = '{}'\n", model);
}

class RecipeTree {
 public:
  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path user_dir() const { return dir_ / "config" / "recipes"; }
  std::filesystem::path system_dir() const { return dir_ / "system" / "recipes"; }
  std::filesystem::path work_dir() const { return dir_ / "work" / "recipes"; }

  // Writes a file anywhere under the root and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const {
    return dir_.write(relative, text);
  }
  std::filesystem::path user(std::string_view file, std::string_view text) const {
    return dir_.write(user_dir() / file, text);
  }
  std::filesystem::path system(std::string_view file, std::string_view text) const {
    return dir_.write(system_dir() / file, text);
  }
  std::filesystem::path work(std::string_view file, std::string_view text) const {
    return dir_.write(work_dir() / file, text);
  }

 private:
  TempDir dir_;
  ScopedCwd cwd_{dir_.make_dir("work")};
  ScopedEnv system_env_{"TESMARI_SYSTEM_DIR", (dir_ / "system").string()};
  ScopedEnv config_env_{"TESMARI_CONFIG_DIR", (dir_ / "config").string()};
  ScopedEnv home_env_{"HOME", dir_.make_dir("home").string()};
};

}  // namespace tesmari::test_support
