#!/usr/bin/env bash
PID=$(nohup vllm serve org/m --port 8000 > vllm.log 2>&1 & echo $!)
echo "$PID" > vllm.pid
