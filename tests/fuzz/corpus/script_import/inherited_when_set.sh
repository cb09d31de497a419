#!/usr/bin/env bash
export CUDA_HOME=/usr/local/cuda
export PATH=${PATH:+${PATH}:}$CUDA_HOME/bin
export LD_LIBRARY_PATH=$CUDA_HOME/lib64${LD_LIBRARY_PATH:+:${LD_LIBRARY_PATH}}
export LD_LIBRARY_PATH=/opt/extra/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export PYTHONPATH=${PYTHONPATH:+$PYTHONPATH:}/srv/app
export LIB=$LIB;C:\tools\lib
export NESTED=${UNSET:+${A:+${B}}}x${C
vllm serve org/model ${CUDA_HOME:+--download-dir $CUDA_HOME} --port 8000
