#!/usr/bin/env bash
set -euo pipefail
MODEL="org/model-30B"
PORT=8000
export CUDA_VISIBLE_DEVICES=0
export PATH=/opt/cuda/bin:$PATH
ARGS=()
ARGS+=(--max-model-len 32768)
if [ "${USE_FP8:-}" = "1" ]; then
  ARGS+=(--quantization fp8)
fi
exec vllm serve "$MODEL" \
  --port $PORT --gpu-memory-utilization 0.9 \
  --trust-remote-code "${ARGS[@]}"
