CMD="ollama serve"; eval "$CMD" &
bash -c 'vllm serve "$0"' org/m
PID=$(nohup sglang serve --model-path m > l 2>&1 & echo $!)
export A=1 B="2 3" C; set -a; D=4; set +a; set -- x y; shift; echo {1..3} {a,b}c ${#@}
