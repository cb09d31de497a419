#!/bin/bash
MODEL="org/m"   # the small one
echo "starting llama-server with $MODEL"
exec "$(dirname "$0")/bin/llama-server" -hf "$MODEL" \
  -c 4096 -ngl -1 -fa on \
  # -np 4 \
  --chat-template-kwargs "{\"enable_thinking\": false}" > log 2>&1 &
