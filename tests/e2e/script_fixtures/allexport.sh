#!/usr/bin/env bash
set -a
HF_HUB_OFFLINE=1
VLLM_PORT=8000
set +a
NOT_EXPORTED=x
vllm serve org/m --port "$VLLM_PORT"
