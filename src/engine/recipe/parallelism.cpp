/*
 * Reads slot and GPU counts from a recipe's arguments, choosing the names by back-end kind for
 * slots and trying a fixed list of names for GPUs.
 */
#include "engine/recipe/parallelism.hpp"

#include <string_view>

#include "engine/recipe/arg_lookup.hpp"
#include "engine/recipe/env_integer.hpp"
#include "util/decimal.hpp"

namespace tesmari::engine::recipe {
namespace {

// A negative Integer gives nothing, since the cast would turn -1 into a huge count.
std::optional<std::uint64_t> unsigned_arg(const Recipe& recipe, std::string_view key) {
  if (const auto integer = integer_arg(recipe, key)) {
    if (*integer < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*integer);
  }
  if (const std::string* text = text_arg(recipe, key)) return util::parse_unsigned_decimal(*text);
  return std::nullopt;
}

}  // namespace

// The number is returned as the recipe has it, without a range check, so callers must be ready for
// 0 or a negative.
std::optional<std::int64_t> parallel_slots(const Recipe& recipe) {
  switch (recipe.backend) {
    case BackendKind::Vllm:
    case BackendKind::VllmDocker:
    case BackendKind::MlxVlm:
      return integer_arg(recipe, "max-num-seqs");
    case BackendKind::LlamaCpp:
    case BackendKind::Lms:
      return integer_arg(recipe, "parallel");
    case BackendKind::SgLang:
    case BackendKind::Velquarin:
      return integer_arg(recipe, "max-running-requests");
    case BackendKind::Tavolune:
      return integer_arg(recipe, "max-concurrency");
    case BackendKind::ExLlama:
      return first_integer_arg(recipe, {"max-batch-size", "parallel", "max-concurrency"});
    case BackendKind::Ollama:
      // Arguments go before the environment, which is read when neither name holds an Integer.
      if (const auto value = first_integer_arg(recipe, {"num-parallel", "parallel"})) return value;
      return env_integer(recipe, "OLLAMA_NUM_PARALLEL");
    case BackendKind::OpenVino:
    case BackendKind::AceStep:
    case BackendKind::TrtLlm:
    case BackendKind::UnslothStudio:
    case BackendKind::Kelvorn:
    case BackendKind::Dunel:
      break;
  }
  return std::nullopt;
}

std::uint64_t tensor_parallel_size(const Recipe& recipe) {
  for (std::string_view key : {"tensor-parallel-size", "tp", "tensor-parallel"}) {
    // A value of 1 or an unreadable one does not end the search: "tensor-parallel-size" 1 with
    // "tp" "4" gives 4.
    if (const auto size = unsigned_arg(recipe, key); size && *size > 1) return *size;
  }
  return 1;
}

}  // namespace tesmari::engine::recipe
