#!/usr/bin/env bash
# The script's own name, unset until then: its test is decided as bash decides it.
if [ -z "$MODEL" ]; then
  MODEL=org/default
fi
vllm serve "$MODEL"
