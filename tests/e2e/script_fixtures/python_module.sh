# refused: line 3: no server command that the import reads: `python -m vllm.entrypoints.openai.api_server --model org/m` starts the Python module vllm.entrypoints.openai.api_server
set -e
python -m vllm.entrypoints.openai.api_server --model org/m
