#!/usr/bin/env bash
# differs: flag no-mmproj: The recipe adds no-mmproj = true, which the script does not give
llama-server -hf org/vl-GGUF -hff model-Q4_K_M.gguf
