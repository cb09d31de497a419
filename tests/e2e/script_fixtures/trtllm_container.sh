#!/usr/bin/env bash
IMAGE=nvcr.io/nvidia/tensorrt-llm/release:0.20
docker run --rm --gpus all "$IMAGE" trtllm-serve serve org/m --host 0.0.0.0 --port 8000 --tp_size 2
