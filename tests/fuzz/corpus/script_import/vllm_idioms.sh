PORT=8000
vllm serve --model org/m --port $PORT_NAME --x "a\$b" | tee log
