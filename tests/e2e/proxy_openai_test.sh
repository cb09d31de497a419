#!/usr/bin/env bash
# The official OpenAI client for Node streams a chat completion through the proxy. The
# package is installed once into the build folder; without it the test is skipped.
source "$(dirname "$0")/model_lib.sh"

npm_dir="$TESMARI_BINARY_DIR/npm-cache"
if [[ ! -f $npm_dir/node_modules/openai/package.json ]]; then
  mkdir -p "$npm_dir"
  if ! npm install --prefix "$npm_dir" --no-audit --no-fund --silent openai >"$E2E_TMP/npm.log" 2>&1; then
    echo "SKIP: npm could not install the openai package: $(tail -n 3 "$E2E_TMP/npm.log")"
    exit 77
  fi
fi

write_config "vllm_port = $(free_port)"
write_recipe chat 'FAKE_BACKEND_SSE_EVENTS = "4"' 'FAKE_BACKEND_SSE_DELAY_MS = "50"'
start_daemon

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
reply=$(NODE_PATH="$npm_dir/node_modules" node "$E2E_TMP/chat.js" "http://127.0.0.1:$PORT/v1") ||
  fail "the OpenAI client failed: $reply"
expect_eq "$reply" "4 chunks: tok0 tok1 tok2 tok3 " "streamed reply"

echo "the OpenAI client streamed through the proxy"
