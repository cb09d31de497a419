#!/usr/bin/env bash
MODEL_PATH=/models/a.gguf
CMD=(
  ./llama-server
  --model "${MODEL_PATH}"   # the model
  --n-gpu-layers 99
)
CMD+=(--ctx-size 8192)
exec "${CMD[@]}"
