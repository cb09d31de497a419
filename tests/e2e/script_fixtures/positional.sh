#!/usr/bin/env bash
set -- org/m --dtype half
vllm serve "$@" --served-model-name "${1##*/}"
