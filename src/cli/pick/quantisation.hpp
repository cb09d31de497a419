#pragma once
// The weight format a model text names: its label and bits per weight.

#include <optional>
#include <string>
#include <string_view>

namespace tesmari::cli::pick {

struct Quantisation {
  std::string label;  // "BF16", "FP8", "Q4_K_M", ...
  double bits = 0;    // bits per weight
};

// The first of these that `lowered` (a lower-cased model text) contains: "bf16", "fp16",
// "fp8" or "f8", "nvfp4", "fp4", "awq", then a GGUF quantisation token: from the first
// "q" followed by an ASCII digit over ASCII letters, digits and "_". Such a token counts
// its first digit, plus 0.5 when it holds a "k" ("q4_k_m": 4.5), else plus 0.4 when it
// holds "xl" ("q2_xl": 2.4), and is labelled in upper case.
std::optional<Quantisation> quantisation_of(std::string_view lowered);

// Whether a GGUF quantisation token holds a "k".
bool contains_k(std::string_view token);

}  // namespace tesmari::cli::pick
