cat <<-'EOF' > cfg
	vllm serve fake
	EOF
ARGS=(
  --speculative-config '{
    "method": "ngram"
  }'   # spans lines
  "--x" $'a\tb' --kw {\"t\":false} --y=it\'s
)
CUDA_VISIBLE_DEVICES=0,1 \
  exec "${ARGS[@]/#/}" vllm serve org/m "${ARGS[@]}"
