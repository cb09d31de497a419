#!/usr/bin/env bash
vllm serve m --temperature 1.0 --top-p 0.95 --seed 07 --max-num-seqs -1
