start() { local p=$1; shift; for a in "$@"; do ARGS+=("$a"); done; vllm serve m --port "$p" "${ARGS[@]}"; }
i=0; while (( i < 3 )); do ((i++)); done
for ((n=0; n<2; n++)); do :; done
until false; do break; done
start $((i * 1000)) --dtype half
