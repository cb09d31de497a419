#!/usr/bin/env bash
MODEL_DIR=${MODEL_DIR:-${MODELS_ROOT:-/srv}/models}
export HF_HOME=${HF_HOME:-${CACHE_ROOT:-/var/cache}/huggingface}
llama-server -m ${MODEL_DIR}/qwen.gguf --port 8080
