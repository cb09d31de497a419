export MODEL=llama3:8b
RUNTIME=custom
ollama serve
