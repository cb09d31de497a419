/*
 * Converts trimmed dialogue answers into a back-end kind, an integer or a floating-point number.
 * No reader reports an error: text it cannot use gives the default, so a typing mistake does not
 * end the dialogue.
 */
#include "cli/recipe_files/dialogue_answers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "util/decimal.hpp"

namespace tesmari::cli::recipe_files {

using engine::recipe::BackendKind;

BackendKind kind_from_answer(std::string_view answer) {
  // Several words may share a kind, and matching is exact, letter case included: "npu" gives
  // OpenVino, but "NPU" matches no row and ends as Vllm.
  static constexpr std::array<std::pair<std::string_view, BackendKind>, 28> kWords{{
      {"vllm-docker", BackendKind::VllmDocker},
      {"docker-vllm", BackendKind::VllmDocker},
      {"llama-cpp", BackendKind::LlamaCpp},
      {"npu", BackendKind::OpenVino},
      {"openvino", BackendKind::OpenVino},
      {"acestep", BackendKind::AceStep},
      {"trtllm", BackendKind::TrtLlm},
      {"unsloth-studio", BackendKind::UnslothStudio},
      {"unsloth", BackendKind::UnslothStudio},
      {"sglang", BackendKind::SgLang},
      {"mlx-vlm", BackendKind::MlxVlm},
      {"vq", BackendKind::Velquarin},
      {"velquarin", BackendKind::Velquarin},
      {"ollama", BackendKind::Ollama},
      {"lms", BackendKind::Lms},
      {"lmstudio", BackendKind::Lms},
      {"lm-studio", BackendKind::Lms},
      {"tavolune", BackendKind::Tavolune},
      {"oskrel", BackendKind::Tavolune},
      {"exllama", BackendKind::ExLlama},
      {"exllamav2", BackendKind::ExLlama},
      {"exllamav3", BackendKind::ExLlama},
      {"tabby", BackendKind::ExLlama},
      {"tabbyapi", BackendKind::ExLlama},
      {"kelvorn", BackendKind::Kelvorn},
      {"dunel", BackendKind::Dunel},
      {"vllm", BackendKind::Vllm},
      {"", BackendKind::Vllm},
  }};
  for (const auto& [word, kind] : kWords) {
    if (word == answer) return kind;
  }
  return BackendKind::Vllm;
}

std::int64_t integer_answer(std::string_view answer, std::int64_t fallback) {
  return util::parse_signed_decimal(answer).value_or(fallback);
}

double number_answer(std::string_view answer, double fallback) {
  // from_chars takes a "-" but no "+": one "+" is allowed before an unsigned number.
  std::string_view number = answer;
  if (number.starts_with('+')) number.remove_prefix(1);
  // Refuses a blank answer, a lone "+" and a "-" right after the removed "+". For "+-5" the rest
  // is "-5", shorter than the answer and starting with "-", so the fallback is returned; "+0.9"
  // passes as 0.9.
  if (number.empty() || (number.size() < answer.size() && number.front() == '-')) {
    return fallback;
  }
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  // Each test catches a different case: "1e999" sets a range error, "90%" stops at the percent
  // sign before the end, and "inf" parses without error and is caught only by isfinite.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return fallback;
  return value;
}

}  // namespace tesmari::cli::recipe_files
