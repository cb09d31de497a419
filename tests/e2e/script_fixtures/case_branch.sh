#!/usr/bin/env bash
MODEL=${MODEL:-org/default}
case "$MODEL" in
  *default) TP=1 ;;
  org/big | org/huge) TP=4 ;;
  *) TP=2 ;;
esac
vllm serve "$MODEL" --tensor-parallel-size "$TP"
