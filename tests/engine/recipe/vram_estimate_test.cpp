/*
 * Checks the memory estimates for models, each a label with a size in units of 1024^3 bytes.
 * estimate_vram takes the best source it has: parameter counts by dtype, priced through
 * dtype_bytes, then the storage size, then the bare parameter count. Models with a quantisation
 * method skip the overhead factor of 1.2 for the first two sources. GGUF files have a function of
 * their own that needs just the file size.
 */
#include "engine/recipe/vram_estimate.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

using hf::models::HfModelInfo;

constexpr double kGb = 1024.0 * 1024.0 * 1024.0;

HfModelInfo with_dtypes(std::map<std::string, std::uint64_t> counts) {
  HfModelInfo info;
  info.params_by_dtype = std::move(counts);
  return info;
}

// A name without a price of its own, such as weird or the empty one, counts as 2 bytes.
TEST(DtypeBytes, PricesEachTypeAfterUpperCasing) {
  const std::pair<const char*, double> cases[] = {
      {"I8", 1.0},  {"u8", 1.0},    {"F8_E4M3", 1.0}, {"f8_e5m2", 1.0}, {"I4", 0.5},
      {"U4", 0.5},  {"I1", 0.125},  {"bool", 0.125},  {"F64", 8.0},     {"F32", 4.0},
      {"i32", 4.0}, {"F16", 2.0},   {"bf16", 2.0},    {"I64", 2.0},     {"U32", 2.0},
      {"F8", 2.0},  {"weird", 2.0}, {"", 2.0},
  };
  for (const auto& [dtype, bytes] : cases) EXPECT_EQ(dtype_bytes(dtype), bytes) << dtype;
}

TEST(EstimateVram, UnquantisedModelsGetTheOverheadFactor) {
  const auto bf16 = estimate_vram(with_dtypes({{"BF16", 7'000'000'000}}));
  ASSERT_TRUE(bf16);
  EXPECT_EQ(bf16->label, "BF16");
  // 7e9 parameters at 2 bytes are 14e9 bytes; times 1.2 that is 16.8e9, or about 15.65 units.
  EXPECT_DOUBLE_EQ(bf16->vram_gb, 14'000'000'000.0 * 1.2 / kGb);
  EXPECT_NEAR(bf16->vram_gb, 15.65, 0.01);

  const auto mixed = estimate_vram(with_dtypes({{"F32", 10}, {"bf16", 20}}));
  ASSERT_TRUE(mixed);
  // Both types take 40 bytes, 10 * 4 and 20 * 2, so the label follows the larger parameter count
  // and not the size. It keeps the spelling of the input.
  EXPECT_EQ(mixed->label, "bf16");
  EXPECT_DOUBLE_EQ(mixed->vram_gb, (40.0 + 40.0) * 1.2 / kGb);

  // A listed dtype with a count of zero still gives an estimate, with an empty label and size 0,
  // and not nullopt.
  EXPECT_EQ(estimate_vram(with_dtypes({{"F32", 0}})), (VramEstimate{"", 0.0}));
  // Among equal counts the first dtype by name keeps the label.
  EXPECT_EQ(estimate_vram(with_dtypes({{"F16", 5}, {"BF16", 5}}))->label, "BF16");

  HfModelInfo sized;
  sized.storage_size = 10 * 1024ull * 1024 * 1024;
  sized.total_params = 1;  // dtype counts and storage come first
  EXPECT_EQ(estimate_vram(sized), (VramEstimate{"file size", 12.0}));
}

TEST(EstimateVram, QuantisedModelsAreLabelledByMethodWithoutOverhead) {
  HfModelInfo awq = with_dtypes({{"I32", 1000}, {"F16", 500}});
  awq.quant_method = "awq";
  awq.quant_bits = 4;
  // 1000 * 4 + 500 * 2 = 5000 bytes, with no factor applied.
  EXPECT_EQ(estimate_vram(awq), (VramEstimate{"AWQ 4-bit", 5000.0 / kGb}));
  awq.quant_bits.reset();
  EXPECT_EQ(estimate_vram(awq)->label, "AWQ");

  HfModelInfo gptq;
  gptq.quant_method = "gptq";
  gptq.storage_size = 2 * 1024ull * 1024 * 1024;
  EXPECT_EQ(estimate_vram(gptq), (VramEstimate{"GPTQ", 2.0}));
}

// The awq method changes nothing when only the parameter count is known: the weights are taken as
// 2 bytes each, the label says so, and the factor applies again.
TEST(EstimateVram, AssumesHalfPrecisionFromTheParameterCount) {
  HfModelInfo info;
  info.quant_method = "awq";
  info.total_params = 1'000'000'000;
  const auto assumed = estimate_vram(info);
  ASSERT_TRUE(assumed);
  EXPECT_EQ(assumed->label, "fp16 (assumed)");
  EXPECT_DOUBLE_EQ(assumed->vram_gb, 2'000'000'000.0 * 1.2 / kGb);
  EXPECT_NEAR(assumed->vram_gb, 2.235, 0.001);

  // A count of zero is treated like a missing one, so there is nothing to estimate from.
  info.total_params = 0;
  EXPECT_EQ(estimate_vram(info), std::nullopt);
  EXPECT_EQ(estimate_vram(HfModelInfo{}), std::nullopt);
}

TEST(EstimateVramGguf, AddsTheOverheadToTheFileSize) {
  EXPECT_EQ(estimate_vram_gguf(0), (VramEstimate{"gguf", 0.0}));
  // 5 units of file size times 1.2 give 6.0.
  EXPECT_EQ(estimate_vram_gguf(5 * 1024ull * 1024 * 1024), (VramEstimate{"gguf", 6.0}));
}

}  // namespace
}  // namespace tesmari::engine::recipe
