#!/usr/bin/env bash
CMD="vllm serve org/m --dtype half"
eval "$CMD --port 8001"
