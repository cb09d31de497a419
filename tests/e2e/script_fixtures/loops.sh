#!/usr/bin/env bash
i=0
while [ "$i" -lt 3 ]; do
  i=$((i + 1))
done
for flag in --enforce-eager --trust-remote-code; do
  FLAGS="$FLAGS $flag"
done
vllm serve org/m --max-num-seqs $((i * 4)) $FLAGS
