#!/usr/bin/env bash
export CUDA_HOME=/usr/local/cuda
export LD_LIBRARY_PATH=$CUDA_HOME/lib64${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export PATH=${CUDA_HOME}/bin:${PATH}
vllm serve org/m
