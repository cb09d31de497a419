#pragma once
// A home directory of its own for tests of code that reads the home directory and the
// model hub's variables: HOME names a fresh temporary folder, and HF_HOME, HF_TOKEN,
// HUGGING_FACE_HUB_TOKEN and HF_TOKEN_FILE are unset while the object lives.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::test_support {

class TempHome {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  // The home directory as text, as it appears in expanded paths.
  std::string text() const { return dir_.path().string(); }
  // Writes `content` to `relative` under the home directory and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const {
    return dir_.write(relative, content);
  }

 private:
  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv hf_home_{"HF_HOME", std::nullopt};
  ScopedEnv hf_token_{"HF_TOKEN", std::nullopt};
  ScopedEnv hub_token_{"HUGGING_FACE_HUB_TOKEN", std::nullopt};
  ScopedEnv token_file_{"HF_TOKEN_FILE", std::nullopt};
};

}  // namespace tesmari::test_support
