#!/usr/bin/env bash
# NAME=value in front of the server is its environment; the first server is the one.
CUDA_VISIBLE_DEVICES=0,1 vllm serve org/model --tensor-parallel-size 2
vllm serve org/small
