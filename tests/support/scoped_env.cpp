#include "support/scoped_env.hpp"

#include <cstdlib>

namespace tesmari::test_support {
namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* current = std::getenv(name_.c_str())) previous_ = current;
  put(name_, value);
}

ScopedEnv::~ScopedEnv() {
  put(name_, previous_);
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace tesmari::test_support
