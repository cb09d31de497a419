#!/usr/bin/env bash
# The GPU memory of model loads against `tesmari serve` with the fake back-end and the
# fake nvidia-smi: the measured need lands in vram_cache.json, a cached need above the
# free memory is refused, and with auto-evict on the least recently used model goes first.
source "$(dirname "$0")/model_lib.sh"

export PATH="$TESMARI_SOURCE_DIR/tests/support/bin:$PATH"
export FAKE_NVIDIA_SMI_GPUS="$E2E_TMP/gpus.csv"
# gpus USED_MB: the one GPU of 24576 MiB with USED_MB in use.
gpus() {
  echo "0, Fake GPU, 24576, $((24576 - $1)), $1" >"$FAKE_NVIDIA_SMI_GPUS.new"
  mv "$FAKE_NVIDIA_SMI_GPUS.new" "$FAKE_NVIDIA_SMI_GPUS"
}
cache="$TESMARI_CONFIG_DIR/vram_cache.json"

write_config "vllm_port = $(free_port)"
# The back-end listens only once the test has grown the used memory.
started_file="$E2E_TMP/grown"
write_recipe fake "FAKE_BACKEND_START_WAIT_FILE = '$(program_path "$started_file")'"
write_recipe a
write_recipe b
gpus 16384
start_daemon

# The first GPU's used memory grows by 3072 MiB while the back-end starts.
load fake >"$E2E_TMP/measured" &
loading=$!
wait_log 'Loading model: fake$'
gpus 19456
touch "$started_file"
wait "$loading"
expect_eq "$(status_of "$(cat "$E2E_TMP/measured")")" 200 "status of the measured load"
expect_eq "$(json_get '[(e["recipe_name"], e["vram_mb"]) for e in d["entries"].values()]' <"$cache")" \
  "[('fake', 3072)]" "measured VRAM in the cache"
stop_daemon

# A cached need of 20480 MiB against 8192 MiB free.
python3 - "$cache" <<'PY'
import json, sys
with open(sys.argv[1]) as f: doc = json.load(f)
for entry in doc["entries"].values(): entry["vram_mb"] = 20480
with open(sys.argv[1], "w") as f: json.dump(doc, f)
PY
gpus 16384
start_daemon
answer=$(load fake)
expect_eq "$(status_of "$answer")" 500 "status of the refused load"
refusal="Model 'fake' requires cached post-load VRAM of 20.00 GB (20480 MB), but only 8.00 GB "
refusal+="(8192 MB) is available. Refusing to load. Stop running models (\`tesmari stop\`) or "
refusal+="enable auto-evict (\`auto_evict = true\` in config)."
expect_eq "$(json_get 'd["error"]' <<<"$answer")" "$refusal" "refusal"
grep -q 'Spawning' "$DAEMON_LOG" && fail "a refused load started a back-end"
stop_daemon

# With auto-evict on, b (used before a's second load) is stopped first, then a; the
# memory still does not suffice.
write_config "vllm_port = $(free_port)" "auto_evict = true"
start_daemon
pids=()
for model in a b a; do
  answer=$(load "$model")
  expect_eq "$(status_of "$answer")" 200 "status of the load of $model"
  pids+=("$(json_get 'd["pid"]' <<<"$answer")")
done
expect_eq "${pids[2]}" "${pids[0]}" "pid of a loaded again"
answer=$(load fake)
expect_eq "$(status_of "$answer")" 500 "status of the load after the evictions"
expect_eq "$(json_get 'd["error"]' <<<"$answer")" "Model 'fake' requires cached post-load VRAM of \
20.00 GB (20480 MB), but only 8.00 GB (8192 MB) is available even after auto-evicting resident \
models." "refusal after the evictions"
expect_eq "$(grep -o "Auto-evicting resident model '.*'" "$DAEMON_LOG")" \
  "Auto-evicting resident model 'b'
Auto-evicting resident model 'a'" "eviction order"
expect_eq "$(daemon_status | json_get 'd.get("models")')" None "models after the evictions"
for group in "${pids[@]:0:2}"; do group_gone "$group" || fail "evicted group $group still runs"; done

stop_daemon
echo "all VRAM checks passed"
