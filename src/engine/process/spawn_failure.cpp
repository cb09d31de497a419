#include "engine/process/spawn_failure.hpp"

#include <fmt/format.h>

namespace tesmari::engine::process {
using recipe::BackendKind;

std::string backend_display_name(BackendKind kind, std::string_view program) {
  switch (kind) {
    case BackendKind::Vllm:
      return "vLLM";
    case BackendKind::VllmDocker:
      return "docker (vLLM)";
    case BackendKind::LlamaCpp:
      return std::string(program);
    case BackendKind::OpenVino:
      return "OpenVINO server (python3)";
    case BackendKind::AceStep:
      return "ACE-Step API server";
    case BackendKind::TrtLlm:
      return "docker (trtllm-serve)";
    case BackendKind::UnslothStudio:
      return "Unsloth Studio";
    case BackendKind::SgLang:
      return "SGLang";
    case BackendKind::MlxVlm:
      return "mlx-vlm";
    case BackendKind::Velquarin:
      return "Velquarin (vq)";
    case BackendKind::Ollama:
      return "Ollama";
    case BackendKind::Lms:
      return "LM Studio (lms)";
    case BackendKind::Tavolune:
      return "Tavolune";
    case BackendKind::ExLlama:
      return "ExLlama (TabbyAPI)";
    case BackendKind::Kelvorn:
      return "Kelvorn server (python)";
    case BackendKind::Dunel:
      return "Dunel server";
  }
  return std::string(program);
}

std::optional<std::string> spawn_failure_hint(std::string_view display_name,
                                              const platform::SpawnError& error) {
  std::string sentence;
  switch (error.kind) {
    case platform::SpawnErrorKind::NotFound:
      sentence = fmt::format("{} is not installed or not in the service PATH", display_name);
      break;
    case platform::SpawnErrorKind::PermissionDenied:
      sentence =
          fmt::format("{} was found but the service user lacks permission to run it", display_name);
      break;
    case platform::SpawnErrorKind::Other:
      return std::nullopt;
  }
  return fmt::format("{}\n\nRun `tesmari doctor` to diagnose or `tesmari doctor --fix` to resolve.",
                     sentence);
}

recipe::EngineError spawn_failed(std::string_view what, const platform::SpawnError& error,
                                 std::string_view display_name) {
  const auto hint = spawn_failure_hint(display_name, error);
  if (!hint) return recipe::EngineError::SpawnFailed{fmt::format("{}: {}", what, error.message)};
  return recipe::EngineError::SpawnFailed{fmt::format("{}: {}\n\n{}", what, error.message, *hint)};
}

}  // namespace tesmari::engine::process
