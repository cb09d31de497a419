#!/usr/bin/env bash
while true; do
  ./llama-server -m /m/a.gguf --port 8080
  sleep 1
done
