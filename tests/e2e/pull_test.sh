#!/usr/bin/env bash
# `tesmari pull` with fake downloaders on PATH: which downloader is chosen, the texts and
# exit statuses of success and failure, and Ctrl-C passed on to the download.
source "$TESMARI_SOURCE_DIR/tests/e2e/lib.sh"

fake_hf="$TESMARI_SOURCE_DIR/tests/support/bin/hf"
export FAKE_TOOL_LOG="$E2E_TMP/tool.log"

# downloaders NAME...: a folder holding the fake under each NAME.
downloaders() {
  local dir
  dir=$(mktemp -d "$E2E_TMP/bin.XXXX")
  for name in "$@"; do ln -s "$fake_hf" "$dir/$name"; done
  echo "$dir"
}

# pull PATH ARGS...: runs tesmari pull with PATH, leaving $status, out and err.
pull() {
  local path=$1
  shift
  : >"$FAKE_TOOL_LOG"
  status=0
  PATH="$path" "$TESMARI" pull "$@" >out 2>err || status=$?
}

both=$(downloaders huggingface-cli hf)
only_hf=$(downloaders hf)
none=$(mktemp -d "$E2E_TMP/empty.XXXX")
system_path="/usr/bin:/bin"

# Both present: huggingface-cli is probed and used, hf never started.
pull "$both:$system_path" org/model
expect_eq "$status" 0 "status with both downloaders"
expect_eq "$(cat out)" "Downloading org/model via huggingface-cli...
fetching org/model

Download complete: org/model" "standard output with both downloaders"
expect_eq "$(cat "$FAKE_TOOL_LOG")" "huggingface-cli [--help]
huggingface-cli [download] [org/model]" "downloader calls"
expect_eq "$(cat err)" "fetching org/model" "standard error of a download"

# A failing probe moves on to hf; the model text stays one argument.
FAKE_HF_BROKEN_HELP=huggingface-cli pull "$both:$system_path" "org/my model"
expect_eq "$status" 0 "status after a broken probe"
expect_eq "$(head -n 1 out)" "Downloading org/my model via hf..." "progress line after a broken probe"
expect_eq "$(tail -n 1 "$FAKE_TOOL_LOG")" "hf [download] [org/my model]" "download call after a broken probe"

# Neither present.
pull "$none" org/model
expect_eq "$status" 1 "status without downloaders"
[[ -s out ]] && fail "standard output without downloaders: $(cat out)"
expect_eq "$(cat err)" "Error: huggingface-cli not found.
Install it with: pip install huggingface_hub[cli]" "standard error without downloaders"

# A failed download and one ended by a signal.
FAKE_HF_EXIT=1 pull "$only_hf:$system_path" org/model
expect_eq "$status" 1 "status of a failed download"
expect_eq "$(tail -n 2 err)" "
Download failed with exit code: 1" "failure text"
FAKE_HF_SIGNAL=KILL pull "$only_hf:$system_path" org/model
expect_eq "$status" 1 "status of a killed download"
expect_eq "$(tail -n 1 err)" "Download failed with exit code: signal 9" "text of a killed download"

# Ctrl-C reaches the downloader, which runs in a process group of its own.
: >"$FAKE_TOOL_LOG"
FAKE_HF_SLEEP=20 PATH="$only_hf:$system_path" "$TESMARI" pull org/model >out 2>err &
pid=$!
E2E_PIDS+=("$pid")
deadline=$((SECONDS + 10))
until grep -q "download" "$FAKE_TOOL_LOG" && grep -q fetching err; do
  ((SECONDS < deadline)) || fail "the download did not start"
  sleep 0.1
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
expect_eq "$status" 1 "status after Ctrl-C"
expect_eq "$(tail -n 1 err)" "Download failed with exit code: signal 2" "text after Ctrl-C"

echo "all pull checks passed"
