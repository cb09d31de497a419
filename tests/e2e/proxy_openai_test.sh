#!/usr/bin/env bash
# The official OpenAI client for Node streams a chat completion through the proxy. The
# package is installed once into the build folder; without it the test is skipped.
source "$(dirname "$0")/lib.sh"

npm_dir="$TESMARI_BINARY_DIR/npm-cache"
if [[ ! -f $npm_dir/node_modules/openai/package.json ]]; then
  mkdir -p "$npm_dir"
  if ! npm install --prefix "$npm_dir" --no-audit --no-fund --silent openai >"$E2E_TMP/npm.log" 2>&1; then
    echo "SKIP: npm could not install the openai package: $(tail -n 3 "$E2E_TMP/npm.log")"
    exit 77
  fi
fi

fake="$SUPPORT_BIN/fake_backend"
cat >"$TESMARI_CONFIG_DIR/config.toml" <<TOML
[daemon]
vllm_port = $(free_port)

[timeouts]
health_check_interval_ms = 100

[paths]
llama-server = "$fake"
TOML
mkdir -p "$TESMARI_CONFIG_DIR/recipes"
cat >"$TESMARI_CONFIG_DIR/recipes/chat.toml" <<'TOML'
backend = "llama-cpp"
model = "chat-model"

[env]
FAKE_BACKEND_SSE_EVENTS = "4"
FAKE_BACKEND_SSE_DELAY_MS = "50"
TOML

port=$(free_port)
start_bg "$E2E_TMP/serve.log" "$TESMARI" serve --port "$port"
wait_http "http://127.0.0.1:$port/api/status"

cat >"$E2E_TMP/chat.js" <<'JS'
const OpenAI = require("openai");
const client = new OpenAI({ baseURL: process.argv[2], apiKey: "unused" });
(async () => {
  const stream = await client.chat.completions.create({
    model: "chat",
    messages: [{ role: "user", content: "Say hello" }],
    stream: true,
  });
  let text = "";
  let chunks = 0;
  for await (const chunk of stream) {
    chunks += 1;
    text += chunk.choices[0]?.delta?.content ?? "";
  }
  console.log(`${chunks} chunks: ${text}`);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
JS
reply=$(NODE_PATH="$npm_dir/node_modules" node "$E2E_TMP/chat.js" "http://127.0.0.1:$port/v1") ||
  fail "the OpenAI client failed: $reply"
expect_eq "$reply" "4 chunks: tok0 tok1 tok2 tok3 " "streamed reply"

echo "the OpenAI client streamed through the proxy"
