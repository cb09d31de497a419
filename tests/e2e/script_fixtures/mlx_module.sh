#!/usr/bin/env bash
python3 -m mlx_vlm.server --model mlx-community/m-4bit --port 8080
