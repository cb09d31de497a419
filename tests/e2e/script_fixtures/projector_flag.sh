#!/usr/bin/env bash
llama-server -hf org/vl-GGUF --mmproj-offload
