#!/usr/bin/env bash
# differs: word -zz: The recipe leaves out words of the server's command that it cannot read as flags or their values: -zz 1
# differs: word 1: The recipe leaves out words of the server's command that it cannot read as flags or their values: -zz 1
llama-server -m /m/a.gguf -c 4096 -ngl 99 -t 8 -fa on -np 4 -b 2048 -ub 1024 -cb \
  -ctk q8_0 -n 512 -a x -ngl -1 -zz 1
