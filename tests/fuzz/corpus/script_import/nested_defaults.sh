#!/usr/bin/env bash
MODEL_DIR=${MODEL_DIR:-${HOME}/models}
export HF_HOME=${HF_HOME:-${HOME}/.cache/huggingface}
export CACHE=${XDG_CACHE_HOME:-${HF_HOME:-$HOME/.cache}}/x ${A:-${B}
llama-server -m ${MODEL_DIR}/qwen.gguf ${PORT:+--port ${PORT:-8080}} --ctx-size ${CTX:-${N:-4096}}
