#!/usr/bin/env bash
# differs: flag n-gpu-layers: line 4: `if command -v nvidia-smi >/dev/null` depends on what the import cannot know
# bash finds nvidia-smi on this machine; the recipe follows the else branch and says so.
if command -v nvidia-smi >/dev/null; then
  NGL=99
else
  NGL=0
fi
llama-server -m /models/a.gguf -ngl "$NGL"
