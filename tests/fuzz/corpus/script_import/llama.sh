M=~/models/q.gguf
CAPS="vision"
HF_TOKEN=
LD_LIBRARY_PATH=/opt/lib:${LD_LIBRARY_PATH} llama-server -m "$M" -c 8192 --n-gpu-layers=99 -fa --mmproj '/x/mm proj.gguf'
