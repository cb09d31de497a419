#pragma once
// How the answers of the `add` dialogue are read. Each reader takes an answer already
// trimmed of white space.

#include <cstdint>
#include <string_view>

#include "engine/recipe/backend_kind.hpp"

namespace tesmari::cli::recipe_files {

// The back-end kind an answer chooses, by its exact words ("llama-cpp", "npu",
// "tabby"...). A blank answer, and any word of no kind, choose vllm.
engine::recipe::BackendKind kind_from_answer(std::string_view answer);

// A signed 64-bit decimal ("+" or "-" allowed); `fallback` for a blank answer and for
// any other text, a lone sign or a number out of range included.
std::int64_t integer_answer(std::string_view answer, std::int64_t fallback);

// A finite decimal number with an optional sign, fraction and exponent; `fallback` for
// a blank answer and for any other text ("90%", "nan", "inf").
double number_answer(std::string_view answer, double fallback);

}  // namespace tesmari::cli::recipe_files
