#!/usr/bin/env bash
M=/m/a.gguf
echo "starting llama-server with $M"
pkill -f llama-server || true
llama-server -m "$M" --port 8080 2>&1 | tee server.log
