#!/usr/bin/env bash
MODEL_DIR=${MODEL_DIR:-${HOME}/models}
export HF_HOME=${HF_HOME:-${HOME}/.cache/huggingface}
llama-server -m ${MODEL_DIR}/qwen.gguf --port 8080
