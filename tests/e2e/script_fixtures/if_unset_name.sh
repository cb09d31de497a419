#!/usr/bin/env bash
# FORMAT is never set: no response format.
if [ -n "${FORMAT}" ]; then
  ARGS+=(--response-format "$FORMAT")
fi
vllm serve org/m "${ARGS[@]}" --dtype half
