#!/usr/bin/env bash
# A test the import cannot decide takes the else branch, as bash does on another host.
if [[ "$(hostname)" == "gpu-box" ]]; then
  export LD_LIBRARY_PATH=/usr/local/cuda/lib64:$LD_LIBRARY_PATH
else
  export LD_LIBRARY_PATH=/opt/cpu/lib:$LD_LIBRARY_PATH
fi
vllm serve org/m
