#include "fuzz/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace tesmari::fuzz {
namespace fs = std::filesystem;
namespace {

class ScratchDir {
 public:
  ScratchDir()
      : path_(fs::temp_directory_path() / ("tesmari-fuzz-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_ / "config");
    fs::create_directories(path_ / "system");
    ::setenv("TESMARI_CONFIG_DIR", (path_ / "config").c_str(), 1);
    ::setenv("TESMARI_SYSTEM_DIR", (path_ / "system").c_str(), 1);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<std::string_view> split_parts(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = input.find(kPartSeparator);
    parts.push_back(input.substr(0, at));
    if (at == std::string_view::npos) return parts;
    input.remove_prefix(at + kPartSeparator.size());
  }
}

const fs::path& scratch_dir() {
  static const ScratchDir dir;
  return dir.path();
}

fs::path write_scratch_file(std::string_view name, std::string_view text) {
  fs::path path = scratch_dir() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  check(out.good(), "the scratch file could not be written");
  return path;
}

void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace tesmari::fuzz
