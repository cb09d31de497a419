#!/usr/bin/env bash
# GET /api/recipes and POST /api/recipes/save against `tesmari serve`: the entries' member
# order, the fit verdict against a fake nvidia-smi, unreachable documentation sites, and
# saving a recipe (argument positions, refused names).
source "$TESMARI_SOURCE_DIR/tests/e2e/lib.sh"

# Nothing outside this machine: the documentation sites and the model hub are a port that
# nothing listens on.
closed="http://127.0.0.1:$(free_port)"
export TESMARI_VLLM_DOCS_URL=$closed TESMARI_UNSLOTH_DOCS_URL=$closed HF_ENDPOINT=$closed
export HF_HOME="$E2E_TMP/hf"
export PATH="$TESMARI_SOURCE_DIR/tests/support/bin:$PATH"
export FAKE_NVIDIA_SMI_GPUS="$E2E_TMP/gpus.csv"

recipes="$TESMARI_CONFIG_DIR/recipes"
mkdir -p "$recipes"
# 14e9 bytes (sparse) × 1.2 ≈ 15.65 GB: what a model of 7e9 BF16 parameters needs.
truncate -s 14000000000 "$E2E_TMP/big.gguf"
printf 'backend = "llama-cpp"\nmodel = "%s"\n\n[args]\nctx-size = 65536\nparallel = 2\nngl = 99\n' \
  "$E2E_TMP/big.gguf" >"$recipes/big.toml"
printf 'backend = "vllm"\nmodel = "org/Qwen3-8B"\n\n[args]\nmax-model-len = 32768\n%s\n%s\n' \
  'max-num-seqs = 4' 'tool-call-parser = "hermes"' >"$recipes/qwen.toml"

port=$(free_port)
start_bg "$E2E_TMP/serve.log" "$TESMARI" serve --port "$port"
wait_http "http://127.0.0.1:$port/api/status"
api="http://127.0.0.1:$port/api"

# entry NAME [PYTHON-EXPRESSION]: the entry of recipe NAME in a fresh recipe list (without
# the machine-dependent members), or the expression's value for it (`e`). The list must
# come within the documentation sites' 10-second time-out and some room for a busy machine.
entry() {
  curl -sS --max-time 25 "$api/recipes" | python3 -c '
import json, sys
e = next(e for e in json.load(sys.stdin) if e["name"] == sys.argv[1])
del e["added_at_unix_ms"], e["system_ram_gb"]
print(json.dumps(eval(sys.argv[2]) if len(sys.argv) > 2 else e, separators=(",", ":")))
' "$@"
}

# entry_becomes NAME EXPRESSION EXPECTED WHAT: waits until the expression's value for recipe
# NAME is EXPECTED. The daemon lists with a GPU list up to 3 s old, so a changed GPU shows
# in a listing within a few seconds.
entry_becomes() {
  local deadline=$((SECONDS + 30)) got
  until got=$(entry "$1" "$2") && [[ $got == "$3" ]]; do
    ((SECONDS < deadline)) || fail "$4: expected [$3], got [$got]"
    sleep 0.2
  done
}

# Documentation sites that cannot be reached give null links.
printf '0, Fake GPU, 24576, 24000, 576\n' >"$FAKE_NVIDIA_SMI_GPUS"
expect_eq "$(entry qwen)" '{"name":"qwen","backend":"vllm","model_id":"org/Qwen3-8B","path":"'\
"$recipes"'/qwen.toml","overrides_system":false,"vram_required_gb":null,"total_params":null,'\
'"dtype":null,"fit":null,"gpu_total_gb":24.0,"context_length":32768,"max_slots":4,'\
'"context_per_slot":32768,"gpu_memory_utilization":null,"n_gpu_layers":null,'\
'"cpu_offload_gb":null,"max_context_length":null,"kv_cache_bytes_per_token":null,'\
'"vllm_doc_url":null,"unsloth_doc_url":null,"cap_vision":false,"cap_video":false,'\
'"cap_reasoning":true,"cap_tool_calling":true,"cap_code":false}' "hub model entry"

for case in 24576:yes 16384:tight 12288:no; do
  printf '0, Fake GPU, %s, 1000, 0\n' "${case%:*}" >"$FAKE_NVIDIA_SMI_GPUS"
  entry_becomes big '[round(e["vram_required_gb"], 2), e["dtype"], e["fit"], e["gpu_total_gb"]]' \
    "[15.65,\"gguf\",\"${case#*:}\",$((${case%:*} / 1024)).0]" "fit with ${case%:*} MiB"
done
expect_eq "$(entry big '[e["context_length"], e["max_slots"], e["context_per_slot"], e["n_gpu_layers"]]')" \
  '[65536,2,32768,99]' "llama.cpp settings"
rm "$FAKE_NVIDIA_SMI_GPUS"
entry_becomes big '[e["fit"], e["gpu_total_gb"], e["vram_required_gb"] > 0]' '[null,null,true]' \
  "no GPU"

# save BODY: POSTs BODY to the save route, leaving the status in $code and the body in $out.
save() {
  code=$(curl -sS -o "$E2E_TMP/save.out" -w '%{http_code}' -H 'content-type: application/json' \
    --data-binary "$1" "$api/recipes/save")
  out=$(cat "$E2E_TMP/save.out")
}

save '{"base_recipe": "Qwen3-8B", "args": {"max-model-len": 65536, "enforce-eager": true}}'
expect_eq "$code $out" "200 {\"saved\":\"$recipes/qwen.toml\"}" "save"
expect_eq "$(cat "$recipes/qwen.toml")" 'backend = "vllm"
model = "org/Qwen3-8B"

[args]
max-model-len = 65536
max-num-seqs = 4
tool-call-parser = "hermes"
enforce-eager = true' "saved recipe"
expect_eq "$(entry qwen 'e["context_length"]')" 65536 "the list reads the saved recipe"
grep -q "INFO tesmari::daemon::server: Saved recipe override: $recipes/qwen.toml\$" \
  "$E2E_TMP/serve.log" || fail "no save log line"

before=$(cat "$recipes/qwen.toml")
save '{"base_recipe": "qwen", "args": {"x\n[env]\nLD_PRELOAD": "/tmp/evil.so"}}'
expect_eq "$code $out" '400 {"error":"invalid arg name \"x\\n[env]\\nLD_PRELOAD\": only ASCII letters, digits, '"'_', '.' and '-'"' are allowed"}' \
  "name with a newline"
save '{"base_recipe": "qwen", "args": {"max-model-len": null}}'
expect_eq "$code $out" "400 {\"error\":\"unsupported value type for arg 'max-model-len'\"}" "null value"
save '{"base_recipe": "nope", "args": {}}'
expect_eq "$code $out" '404 {"error":"Recipe not found: nope"}' "unknown recipe"
save '{"base_recipe": "qwen"}'
expect_eq "$code" 422 "body without args"
expect_eq "$(cat "$recipes/qwen.toml")" "$before" "recipe after the refusals"

# start_site NAME PROGRAM: starts a documentation site on this machine, a Python program
# that writes its port to $E2E_TMP/NAME.port, and leaves its URL in $site.
start_site() {
  start_bg "$E2E_TMP/$1.log" python3 -c "$2" "$E2E_TMP/$1.port"
  local deadline=$((SECONDS + 10))
  until [ -s "$E2E_TMP/$1.port" ]; do
    ((SECONDS < deadline)) || fail "site $1 did not start"
    sleep 0.1
  done
  site="http://127.0.0.1:$(cat "$E2E_TMP/$1.port")"
}
write_port='
def write_port(port):
    import os, sys
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
'
# "hung" accepts connections and never answers.
start_site hung "$write_port"'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
write_port(s.getsockname()[1])
held = []
while True:
    held.append(s.accept())
'
hung=$site
# "pages" serves an Unsloth model overview that links a Qwen3 page.
start_site pages "$write_port"'
import http.server
class Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = {"/docs/models": b"<a href=\"/docs/models/qwen3\">Qwen3</a>"}.get(self.path, b"")
        self.send_response(200 if body else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
write_port(server.server_address[1])
server.serve_forever()
'
pages=$site

# A second daemon with the vLLM site hung and the Unsloth site answering: the first list
# comes once the sitemap request has timed out (10 s) and links the Unsloth page; the next
# list reuses the index without asking the sites again.
port=$(free_port)
TESMARI_VLLM_DOCS_URL=$hung TESMARI_UNSLOTH_DOCS_URL=$pages \
  start_bg "$E2E_TMP/serve2.log" "$TESMARI" serve --port "$port"
wait_http "http://127.0.0.1:$port/api/status"
api="http://127.0.0.1:$port/api"
links='[e["vllm_doc_url"], e["unsloth_doc_url"]]'
expect_eq "$(entry qwen "$links")" "[null,\"$pages/docs/models/qwen3\"]" "links with the vLLM site hung"
expect_eq "$(entry qwen "$links")" "[null,\"$pages/docs/models/qwen3\"]" "links of the kept index"
expect_eq "$(grep -c '"GET /docs/models HTTP' "$E2E_TMP/pages.log")" 1 "Unsloth overview fetches"
