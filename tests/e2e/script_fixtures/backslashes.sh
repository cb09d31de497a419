#!/usr/bin/env bash
KEY=abc
llama-server -m /m/a.gguf --chat-template-kwargs {\"enable_thinking\":false} \
  --alias my\ model -c 40\
96 --api-key 'pre$KEY' --system-prompt-file it\'s # a comment
