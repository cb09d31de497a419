#!/usr/bin/env bash
# differs: binary: a folder known only when the script runs
# differs: flag no-mmproj: The recipe adds no-mmproj = true
exec "$(dirname "$0")/bin/llama-server" -hf org/r-GGUF --ctx-size 2048
