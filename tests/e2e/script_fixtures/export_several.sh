#!/usr/bin/env bash
export MODEL="Qwen/Qwen3-0.6B" VLLM_WORKER_MULTIPROC_METHOD=spawn \
  VLLM_USE_V1=1
vllm serve $MODEL
