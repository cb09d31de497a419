#!/usr/bin/env bash
export HF_HOME=/data/hf && CUDA_VISIBLE_DEVICES=2 \
  nohup vllm serve org/m --max-model-len 4096 > vllm.log 2>&1 &
wait
