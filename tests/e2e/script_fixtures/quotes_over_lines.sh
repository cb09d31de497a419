#!/usr/bin/env bash
vllm serve org/model --speculative-config '{
  "method": "ngram",
  "num_speculative_tokens": 5
}' --max-model-len 32768
