#!/usr/bin/env bash
M=org/m
bash -c "vllm serve $M --max-model-len \$((4 * 1024))"
