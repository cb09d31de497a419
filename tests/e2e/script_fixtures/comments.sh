#!/usr/bin/env bash
MODEL="org/m"   # the small one
vllm serve "$MODEL" \
  --max-model-len 8192 \
  # --quantization fp8 \
  # --max-model-len 32768
