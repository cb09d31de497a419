#!/usr/bin/env bash
# The A2A reference client for Node (@a2a-js/sdk 1.0) against the daemon: it resolves the
# agent card, sends a message to the fake model, reads the completed task and its
# artifact text, and gets the task again by id. The package is installed once into the
# build folder; the test is skipped only when npm cannot install it.
source "$(dirname "$0")/model_lib.sh"

npm_dir="$TESMARI_BINARY_DIR/npm-a2a"
if [[ ! -f $npm_dir/node_modules/@a2a-js/sdk/package.json ]]; then
  mkdir -p "$npm_dir"
  if ! npm install --prefix "$npm_dir" --no-audit --no-fund --silent '@a2a-js/sdk@1.0.x' \
    >"$E2E_TMP/npm.log" 2>&1; then
    echo "SKIP: npm could not install @a2a-js/sdk: $(tail -n 3 "$E2E_TMP/npm.log")"
    exit 77
  fi
fi

write_config "vllm_port = $(free_port)"
write_recipe chat
start_daemon

cat >"$E2E_TMP/client.cjs" <<'JS'
const { Role, TaskState } = require("@a2a-js/sdk");
const { ClientFactory } = require("@a2a-js/sdk/client");
(async () => {
  const client = await new ClientFactory().createFromUrl(process.argv[2]);
  const task = await client.sendMessage({
    message: {
      messageId: "m-1",
      role: Role.ROLE_USER,
      parts: [{ content: { $case: "text", value: "Say hello" } }],
      metadata: { model: "chat" },
    },
  });
  const text = (t) => t.artifacts[0].parts[0].content.value;
  const again = await client.getTask({ id: task.id });
  console.log(JSON.stringify({
    state: TaskState[task.status.state],
    text: text(task),
    againId: again.id === task.id,
    againText: text(again),
  }));
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
JS
reply=$(NODE_PATH="$npm_dir/node_modules" node "$E2E_TMP/client.cjs" "http://127.0.0.1:$PORT/") ||
  fail "the A2A client failed: $reply"
expect_eq "$(json_get '[d["state"], d["text"], d["againId"], d["againText"]]' <<<"$reply")" \
  "['TASK_STATE_COMPLETED', 'Hello from the fake back-end.', True, 'Hello from the fake back-end.']" \
  "the client's view of the task"

echo "the A2A client talked to the daemon"
