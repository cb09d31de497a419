# refused: starts the container image vllm/vllm-openai:latest
docker run --gpus all -p 8000:8000 vllm/vllm-openai:latest --model org/m
