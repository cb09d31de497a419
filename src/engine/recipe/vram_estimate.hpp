#pragma once
// How much GPU memory a model needs before it is loaded, from its hub facts or from the
// size of a local model file. "GB" is 2^30 bytes throughout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hf/models/model_info.hpp"

namespace tesmari::engine::recipe {

struct VramEstimate {
  // What the estimate rests on: the dominant dtype, "file size", "fp16 (assumed)",
  // "gguf", or the quantisation ("AWQ 4-bit", "GPTQ").
  std::string label;
  double vram_gb = 0.0;  // units of 2^30 bytes
  friend bool operator==(const VramEstimate&, const VramEstimate&) = default;
};

// Bytes per parameter of a tensor data type, its name upper-cased by the full Unicode
// mapping: 1 for I8, U8, F8_E4M3, F8_E5M2; 0.5 for I4, U4; 0.125 for I1, BOOL; 8 for
// F64; 4 for F32, I32; 2 for everything else (F16, BF16, unknown names, "").
double dtype_bytes(std::string_view dtype);

// Unquantised: the dtype counts priced by dtype_bytes (labelled with the dtype of the
// largest count, the first by name among equals), else the hub's storage size ("file
// size"), each with an overhead factor of 1.2. Quantised: the same sources without the
// overhead factor, labelled with the upper-cased method and its bits ("AWQ 4-bit").
// Otherwise two bytes per parameter with the overhead factor ("fp16 (assumed)"), and no
// estimate when the parameter count is unknown.
std::optional<VramEstimate> estimate_vram(const hf::models::HfModelInfo& info);

// A local model file of `size_bytes`: "gguf", with the overhead factor of 1.2.
VramEstimate estimate_vram_gguf(std::uint64_t size_bytes);

}  // namespace tesmari::engine::recipe
