#!/usr/bin/env bash
launch() {
  local -a args=(--dtype "$1")
  declare -x VLLM_TARGET=cuda
  vllm serve org/m "${args[@]}"
}
launch bfloat16
