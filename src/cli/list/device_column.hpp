#pragma once
// Where a recipe runs, as the GPU column of the recipe table shows it.

#include <string>
#include <vector>

#include "engine/process/gpu.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::list {

// The first rule that applies decides:
// 1. the text argument "device" is "cpu" (ASCII case ignored): "CPU";
// 2. the Integer "n-gpu-layers" (else "ngl") is 0: "CPU";
// 3. openvino, or "npu" in the lower-cased name or model: "iGPU" when the recipe's env
//    OPENVINO_DEVICE is "igpu" or "gpu" (case ignored), else "NPU";
// 4. the Integer "tensor-parallel-size" (else "tp") is above 1: "{n}x GPU";
// 5. the recipe's env CUDA_VISIBLE_DEVICES, split at "," with blank pieces dropped: two
//    or more pieces give "{n}x GPU"; one unsigned 32-bit number gives that GPU's short
//    name, or "GPU {n}" when no GPU has the index;
// 6. the Integer "main-gpu" is the index of a GPU: its short name;
// 7. the first GPU whose short name, lower-cased and without spaces, occurs in the
//    lower-cased "{name} {model}": its short name;
// 8. the first GPU's short name;
// 9. "Metal" for mlx-vlm, else "CPU".
std::string device_column(const engine::recipe::Recipe& recipe,
                          const std::vector<engine::process::GpuInfo>& gpus);

}  // namespace tesmari::cli::list
