#!/usr/bin/env bash
# One branch of an if: the one bash takes.
GPU=1
if [ "$GPU" = "1" ]; then
  NGL=99
else
  NGL=0
fi
llama-server -m /models/a.gguf -ngl $NGL
