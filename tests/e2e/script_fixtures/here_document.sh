#!/usr/bin/env bash
cat << EOF >> .profile
export OLLAMA_CONTEXT_LENGTH=64000
vllm serve not/this
EOF
ollama serve
