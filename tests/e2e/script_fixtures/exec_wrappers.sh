#!/usr/bin/env bash
export VLLM_LOGGING_LEVEL=INFO
exec env CUDA_VISIBLE_DEVICES=0 nohup vllm serve org/m --enforce-eager
