#!/usr/bin/env bash
# differs: binary: line 3: `cd bin` comes before the server: the recipe's binary ./llama-server is read from the folder the daemon runs in
(cd bin && CUDA_VISIBLE_DEVICES=1 ./llama-server -m /m/a.gguf) &
wait
