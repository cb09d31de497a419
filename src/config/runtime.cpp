#include "config/runtime.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <system_error>

#include "config/dirs.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "util/path_text.hpp"

namespace tesmari::config {
namespace fs = std::filesystem;
namespace {

// A candidate path: absolute ones are looked for under DiscoveryPlaces::root, relative
// ones under the home directory or the running program's directory.
struct Candidate {
  enum class Base : std::uint8_t { Root, Home, ProgramDir };
  Base base;
  std::string_view path;
};
using Base = Candidate::Base;

constexpr std::array kLmsCandidates{
    Candidate{Base::Home, ".lmstudio/bin/lms"},
    Candidate{Base::Home, ".local/bin/lms"},
    Candidate{Base::Root, "/usr/local/bin/lms"},
    Candidate{Base::Root, "/opt/homebrew/bin/lms"},
};

constexpr std::array kOllamaCandidates{
    Candidate{Base::Root, "/usr/local/bin/ollama"},
    Candidate{Base::Root, "/opt/homebrew/bin/ollama"},
    Candidate{Base::Root, "/Applications/Ollama.app/Contents/Resources/ollama"},
    Candidate{Base::Home, ".local/bin/ollama"},
    Candidate{Base::Home, "bin/ollama"},
    Candidate{Base::Home, "AppData/Local/Programs/Ollama/ollama.exe"},
};

constexpr std::array kMlxVlmCandidates{
    Candidate{Base::Home, "venvs/mlx-vlm/bin/mlx_vlm.server"},
    Candidate{Base::Home, ".venvs/mlx-vlm/bin/mlx_vlm.server"},
};

constexpr std::array kUnslothStudioCandidates{
    Candidate{Base::Home, "bin/unsloth-studio/bin/unsloth"},
    Candidate{Base::Home, ".unsloth/studio/bin/unsloth"},
    Candidate{Base::Home, ".local/bin/unsloth"},
};

constexpr std::array kVqCandidates{
    Candidate{Base::Home, ".local/bin/vq"},
    Candidate{Base::Home, "bin/vq"},
};

constexpr std::array kExllamaScripts{
    Candidate{Base::Root, "/usr/local/lib/tesmari/exllama-server.py"},
    Candidate{Base::Root, "/usr/local/bin/exllama-server.py"},
    Candidate{Base::ProgramDir, "lib/tesmari/exllama-server.py"},
    Candidate{Base::ProgramDir, "lib/exllama-server.py"},
    Candidate{Base::ProgramDir, "exllama-server.py"},
    Candidate{Base::ProgramDir, "../lib/tesmari/exllama-server.py"},
    Candidate{Base::ProgramDir, "../../exllama-server.py"},
    Candidate{Base::Home, ".local/lib/tesmari/exllama-server.py"},
    Candidate{Base::Home, ".local/bin/exllama-server.py"},
    Candidate{Base::Home, "backends/exllama/server.py"},
};

// Virtual environments (under the home directory) whose interpreter runs an exllama
// launcher script.
constexpr std::array<std::string_view, 7> kExllamaVenvs{
    "backends/exllama", "backends/exllamav3", ".local/share/exllama", ".local/pipx/venvs/exllama",
    ".venv/exllama",    "exllama/venv",       "exllamav3/venv",
};

constexpr std::array kExllamaPrograms{
    Candidate{Base::Root, "/usr/local/bin/exllama-server"},
    Candidate{Base::Root, "/usr/local/bin/tabbyAPI"},
    Candidate{Base::Root, "/usr/local/bin/tabby-api"},
    Candidate{Base::Root, "/usr/local/bin/tabby"},
    Candidate{Base::Root, "/usr/local/bin/exllamav3"},
    Candidate{Base::Root, "/usr/local/bin/exllamav2"},
    Candidate{Base::Root, "/usr/local/bin/exllama"},
    Candidate{Base::Root, "/opt/homebrew/bin/tabbyAPI"},
    Candidate{Base::Root, "/opt/homebrew/bin/tabby-api"},
    Candidate{Base::Root, "/opt/homebrew/bin/tabby"},
    Candidate{Base::Home, ".local/bin/exllama-server"},
    Candidate{Base::Home, "backends/exllama/server.sh"},
    Candidate{Base::Home, ".local/bin/tabbyAPI"},
    Candidate{Base::Home, ".local/bin/tabby-api"},
    Candidate{Base::Home, ".local/bin/tabby"},
    Candidate{Base::Home, ".local/bin/exllamav3"},
    Candidate{Base::Home, ".local/bin/exllamav2"},
    Candidate{Base::Home, ".local/bin/exllama"},
    Candidate{Base::Home, "bin/tabbyAPI"},
    Candidate{Base::Home, "bin/tabby-api"},
    Candidate{Base::Home, "bin/tabby"},
    Candidate{Base::Home, "tabbyAPI/main.py"},
    Candidate{Base::Home, "tabbyAPI/start.sh"},
};

constexpr std::array kNpuScripts{
    Candidate{Base::ProgramDir, "lib/tesmari/npu-server.py"},
    Candidate{Base::ProgramDir, "lib/npu-server.py"},
    Candidate{Base::ProgramDir, "npu-server.py"},
    Candidate{Base::ProgramDir, "../lib/tesmari/npu-server.py"},
    Candidate{Base::ProgramDir, "../../npu-server.py"},
};

constexpr std::array<std::string_view, 4> kDunelNames{"START-DUNEL.bat", "START-DUNEL", "dunel.bat",
                                                      "dunel"};
constexpr std::array<std::string_view, 2> kOskrelNames{"oskrel-serve", "tavolune"};

constexpr std::array<std::string_view, 5> kExllamaFamily{"tabby", "tabbyapi", "exllama",
                                                         "exllamav2", "exllamav3"};

// An existing entry (links followed) that is not a directory.
bool is_candidate_hit(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = platform::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

std::optional<fs::path> locate(const Candidate& candidate, const DiscoveryPlaces& places) {
  switch (candidate.base) {
    case Base::Root:
      return places.root / util::utf8_path(candidate.path).relative_path();
    case Base::Home:
      return places.home ? std::optional(*places.home / util::utf8_path(candidate.path))
                         : std::nullopt;
    case Base::ProgramDir:
      return places.program_dir
                 ? std::optional(*places.program_dir / util::utf8_path(candidate.path))
                 : std::nullopt;
  }
  return std::nullopt;
}

// The first candidate that exists; candidates whose base is unknown are passed over.
std::optional<std::string> first_hit(std::span<const Candidate> candidates,
                                     const DiscoveryPlaces& places) {
  for (const Candidate& candidate : candidates) {
    if (auto path = locate(candidate, places); path && is_candidate_hit(*path)) {
      return platform::path_bytes(*path);
    }
  }
  return std::nullopt;
}

std::optional<std::string> first_in_path(std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (auto found = find_in_path(name)) return platform::path_bytes(*found);
  }
  return std::nullopt;
}

RuntimeConfig program(std::optional<std::string> found, std::string_view fallback) {
  return RuntimeConfig{found ? std::move(*found) : std::string(fallback), {}};
}

std::string exllama_interpreter(const DiscoveryPlaces& places) {
  if (places.home) {
    for (std::string_view venv : kExllamaVenvs) {
      const fs::path interpreter =
          *places.home / util::utf8_path(venv) / util::utf8_path(platform::venv_interpreter());
      if (is_candidate_hit(interpreter)) return platform::path_bytes(interpreter);
    }
  }
  return "python";
}

RuntimeConfig resolve_exllama(const DiscoveryPlaces& places) {
  if (auto script = first_hit(kExllamaScripts, places)) {
    return RuntimeConfig{exllama_interpreter(places), {std::move(*script)}};
  }
  return program(first_hit(kExllamaPrograms, places), "tabbyAPI");
}

bool is_exllama(std::string_view name) {
  for (std::string_view member : kExllamaFamily) {
    if (member == name) return true;
  }
  return false;
}

}  // namespace

DiscoveryPlaces discovery_places() {
  DiscoveryPlaces places;
  places.home = home_dir();
  if (auto exe = platform::current_executable()) places.program_dir = exe->parent_path();
  return places;
}

std::optional<RuntimeConfig> resolve_runtime(const DaemonConfig& config, std::string_view name) {
  return resolve_runtime_in(config, name, discovery_places());
}

std::optional<RuntimeConfig> resolve_runtime_in(const DaemonConfig& config, std::string_view name,
                                                const DiscoveryPlaces& places) {
  if (const auto entry = config.runtimes.find(std::string(name)); entry != config.runtimes.end()) {
    return entry->second;
  }
  if (name == "lms") {
    // Without a home directory not even the absolute candidates are tested.
    if (!places.home) return program(std::nullopt, default_program::kLms);
    return program(first_hit(kLmsCandidates, places), default_program::kLms);
  }
  if (name == "vllm") return program(config.vllm_path, default_program::kVllm);
  if (name == "llama-cpp") return program(config.llama_server_path, default_program::kLlamaServer);
  if (name == "dunel") return program(first_in_path(kDunelNames), "START-DUNEL.bat");
  if (name == "oskrel" || name == "tavolune") {
    return program(first_in_path(kOskrelNames), default_program::kOskrelServe);
  }
  if (name == "ollama")
    return program(first_hit(kOllamaCandidates, places), default_program::kOllama);
  if (name == "mlx-vlm")
    return program(first_hit(kMlxVlmCandidates, places), default_program::kMlxVlm);
  if (name == "unsloth-studio") {
    return program(first_hit(kUnslothStudioCandidates, places), default_program::kUnsloth);
  }
  if (name == "velquarin") return program(first_hit(kVqCandidates, places), default_program::kVq);
  if (is_exllama(name)) return resolve_exllama(places);
  return std::nullopt;
}

std::optional<RuntimeConfig> resolve_openvino_runtime(const DaemonConfig& config) {
  return resolve_openvino_runtime_in(config, discovery_places());
}

std::optional<RuntimeConfig> resolve_openvino_runtime_in(const DaemonConfig& config,
                                                         const DiscoveryPlaces& places) {
  for (std::string_view name : {"openvino", "npu"}) {
    if (auto runtime = resolve_runtime_in(config, name, places)) return runtime;
  }
  if (auto script = first_hit(kNpuScripts, places)) {
    return RuntimeConfig{"python", {std::move(*script)}};
  }
  return std::nullopt;
}

std::optional<fs::path> find_in_path(std::string_view name, PathMatch match) {
  const auto path = platform::get_env("PATH");
  if (!path) return std::nullopt;
  const auto matches = [match](const fs::path& candidate) {
    if (match == PathMatch::Runnable) return platform::is_runnable_file(candidate);
    std::error_code ignored;
    return fs::is_regular_file(platform::status(candidate, ignored));
  };
  for (const std::string& dir : platform::split_path_list(*path)) {
    const fs::path bare = util::utf8_path(dir) / util::utf8_path(name);
    if (matches(bare)) return bare;
    for (const std::string& extension : platform::program_extensions()) {
      fs::path extended = bare;
      extended += util::utf8_path(extension);
      if (matches(extended)) return extended;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_vq_binary() {
  return first_hit(kVqCandidates, discovery_places());
}

}  // namespace tesmari::config
