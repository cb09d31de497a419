#!/usr/bin/env bash
llama-server --model=/models/a.gguf -ngl 99 --ctx-size=4096 --alias=a=b
