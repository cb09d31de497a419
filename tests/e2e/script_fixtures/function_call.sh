#!/usr/bin/env bash
start() {
  local port=$1
  shift
  vllm serve "$@" --port "$port"
}
start 8000 org/m --dtype half
