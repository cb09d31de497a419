#!/usr/bin/env bash
ARGS="--max-model-len 8192
--gpu-memory-utilization 0.9"
vllm serve org/model $ARGS
