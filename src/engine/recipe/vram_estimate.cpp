#include "engine/recipe/vram_estimate.hpp"

#include <fmt/format.h>

#include "util/unicode_case.hpp"

namespace tesmari::engine::recipe {
namespace {

constexpr double kOverhead = 1.2;
constexpr double kBytesToGb = 1.0 / (1024.0 * 1024.0 * 1024.0);

double params_bytes(const hf::models::HfModelInfo& info) {
  double sum = 0.0;
  for (const auto& [dtype, count] : info.params_by_dtype) {
    sum += dtype_bytes(dtype) * static_cast<double>(count);
  }
  return sum;
}

// The dtype with the largest count; a later dtype takes over only with a strictly larger
// count, so counts of 0 never give a label.
std::string dominant_dtype(const hf::models::HfModelInfo& info) {
  std::string label;
  std::uint64_t best = 0;
  for (const auto& [dtype, count] : info.params_by_dtype) {
    if (count > best) {
      best = count;
      label = dtype;
    }
  }
  return label;
}

std::string quantisation_label(const std::string& method, std::optional<std::uint8_t> bits) {
  const std::string upper = util::to_upper_full(method);
  if (!bits) return upper;
  return fmt::format("{} {}-bit", upper, *bits);
}

std::optional<VramEstimate> assumed_fp16(const hf::models::HfModelInfo& info) {
  if (info.total_params == 0) return std::nullopt;
  return VramEstimate{"fp16 (assumed)",
                      static_cast<double>(info.total_params) * 2.0 * kOverhead * kBytesToGb};
}

}  // namespace

double dtype_bytes(std::string_view dtype) {
  const std::string name = util::to_upper_full(dtype);
  if (name == "I8" || name == "U8" || name == "F8_E4M3" || name == "F8_E5M2") return 1.0;
  if (name == "I4" || name == "U4") return 0.5;
  if (name == "I1" || name == "BOOL") return 0.125;
  if (name == "F64") return 8.0;
  if (name == "F32" || name == "I32") return 4.0;
  return 2.0;
}

std::optional<VramEstimate> estimate_vram(const hf::models::HfModelInfo& info) {
  // The weights' bytes, and their label for an unquantised model.
  double bytes = 0.0;
  std::string label;
  if (!info.params_by_dtype.empty()) {
    bytes = params_bytes(info);
    label = dominant_dtype(info);
  } else if (info.storage_size) {
    bytes = static_cast<double>(*info.storage_size);
    label = "file size";
  } else {
    return assumed_fp16(info);
  }
  if (info.quant_method) {
    return VramEstimate{quantisation_label(*info.quant_method, info.quant_bits),
                        bytes * kBytesToGb};
  }
  return VramEstimate{std::move(label), bytes * kOverhead * kBytesToGb};
}

VramEstimate estimate_vram_gguf(std::uint64_t size_bytes) {
  return VramEstimate{"gguf", static_cast<double>(size_bytes) * kOverhead * kBytesToGb};
}

}  // namespace tesmari::engine::recipe
