#!/usr/bin/env bash
nohup uv run sglang serve --model-path org/m --tp 2 > sglang.log 2>&1 &
