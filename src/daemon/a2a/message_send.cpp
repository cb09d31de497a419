/*
 * Carries one agent message through the local chat proxy and records what came of it. The params
 * are checked and a model is chosen first, then a send slot is awaited, and only then is the
 * request posted. The answer is reduced to either a text or a failure text, from which the stored
 * task and the returned JSON are both made. Bad params or a missing model end the call early and
 * store nothing.
 */
#include "daemon/a2a/message_send.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "daemon/a2a/loopback_chat.hpp"
#include "daemon/a2a/task.hpp"
#include "daemon/a2a/task_id.hpp"
#include "daemon/a2a/task_json.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace tesmari::daemon::a2a {

namespace {

using nlohmann::json;

// What the request asks for, read before anything is locked or sent.
struct SendRequest {
  std::string text;
  std::optional<std::string> context_id;
  std::optional<std::string> model;
  std::uint64_t max_tokens = kDefaultMaxTokens;
};

std::expected<SendRequest, JsonRpcError> read_send_request(const json& params) {
  const json* message = util::find_member(params, "message");
  if (!message) return std::unexpected(JsonRpcError{kInvalidParams, "missing params.message"});
  const json* parts = util::find_member(*message, "parts");
  if (!parts) {
    return std::unexpected(JsonRpcError{kInvalidParams, "missing params.message.parts"});
  }
  SendRequest request;
  // Parts "a" and "b" give "a\nb". The views returned by text_parts point into params; formatting
  // copies them, so the request owns its text.
  request.text = fmt::format("{}", fmt::join(text_parts(*parts), "\n"));
  // Also catches a "parts" that is not an array or has no text members, since both join to an
  // empty string.
  if (util::is_blank(request.text)) {
    return std::unexpected(JsonRpcError{kInvalidParams, "message has no text parts"});
  }
  if (const std::string* context = util::find_string_member(*message, "contextId")) {
    request.context_id = *context;
  }
  if (const json* metadata = util::find_member(*message, "metadata")) {
    if (const std::string* model = util::find_string_member(*metadata, "model")) {
      request.model = *model;
    }
    if (const json* max_tokens = util::find_member(*metadata, "max_tokens")) {
      // A value that is not an unsigned integer is ignored and the default stays. A larger one is
      // clamped: 5000000000 becomes 4294967295.
      if (const auto count = util::json_u64(*max_tokens)) {
        request.max_tokens =
            std::min<std::uint64_t>(*count, std::numeric_limits<std::uint32_t>::max());
      }
    }
  }
  return request;
}

// The daemon's port and the recipe name of the first loaded model, under the read lock.
struct DaemonFacts {
  std::uint16_t port = 0;
  std::optional<std::string> first_loaded;
};

DaemonFacts read_daemon_facts(const server::SharedState& shared) {
  // The guard lives until the function returns, so the facts must be copies: nothing in them may
  // refer to the state once the lock is gone.
  const auto state = shared.read();
  DaemonFacts facts{state->config.daemon_port, std::nullopt};
  if (!state->loaded.empty()) {
    facts.first_loaded = state->loaded.begin()->second.process.recipe.name;
  }
  return facts;
}

std::string chat_body(const SendRequest& request, const std::string& model) {
  const json body = {{"max_tokens", request.max_tokens},
                     {"messages", json::array({{{"content", request.text}, {"role", "user"}}})},
                     {"model", model},
                     {"stream", false}};
  // The default error handler throws on invalid UTF-8; replace writes U+FFFD for the bad bytes
  // instead, so the request can still be sent.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The string at /choices/0/message/content of a chat answer.
const std::string* answer_content(const json& answer) {
  const json* choices = util::find_member(answer, "choices");
  // The emptiness test must come before front(), which is undefined on an empty array.
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  const json* message = util::find_member(choices->front(), "message");
  return message ? util::find_string_member(*message, "content") : nullptr;
}

// The finished outcome of one exchange: the answer text, or the failure text.
using ChatOutcome = std::expected<std::string, std::string>;

ChatOutcome outcome_of(const std::expected<ChatAnswer, net::HttpError>& answer) {
  if (!answer) return std::unexpected(answer.error().message);
  // A body that timed out or grew too large is treated as empty. With status 200 it then ends as
  // "invalid upstream response", with status 500 as "upstream error 500: ".
  const std::string_view body = answer->body ? std::string_view(*answer->body) : std::string_view();
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(upstream_error_text(answer->status, body));
  }
  const std::optional<json> parsed = util::parse_json(body);
  const std::string* content = parsed ? answer_content(*parsed) : nullptr;
  if (!content) return std::unexpected("invalid upstream response");
  return *content;
}

}  // namespace

// The views point into `parts`, which must outlive them. Elements without a string "text" are
// skipped, and anything but an array gives an empty list.
std::vector<std::string_view> text_parts(const json& parts) {
  std::vector<std::string_view> texts;
  if (!parts.is_array()) return texts;
  for (const json& part : parts) {
    if (const std::string* text = util::find_string_member(part, "text")) texts.push_back(*text);
  }
  return texts;
}

std::string upstream_error_text(unsigned status, std::string_view body) {
  // Repaired before measuring and cutting, so that the boundary search works on valid UTF-8 and
  // the limit applies to the repaired text.
  const std::string text = util::to_valid_utf8(body);
  if (text.size() <= kUpstreamErrorBodyBytes) {
    return fmt::format("upstream error {}: {}", status, text);
  }
  // If a two-byte character starts at offset 499, the cut falls back to 499 bytes rather than
  // splitting it. The ellipsis comes on top of the limit.
  const std::string_view cut =
      std::string_view(text).substr(0, util::floor_char_boundary(text, kUpstreamErrorBodyBytes));
  return fmt::format("upstream error {}: {}\u2026", status, cut);
}

boost::asio::awaitable<RpcOutcome> message_send(server::SharedState shared, json params,
                                                util::async::AsyncSemaphore& send_slots) {
  auto request = read_send_request(params);
  if (!request) co_return std::unexpected(std::move(request.error()));
  const DaemonFacts facts = read_daemon_facts(shared);
  // A named model wins even if it is not loaded or its name is empty; the loaded one is used only
  // when no string was given.
  const std::optional<std::string> model = request->model ? request->model : facts.first_loaded;
  if (!model) {
    co_return std::unexpected(JsonRpcError{
        kNoModel, "no model loaded; pass params.message.metadata.model or pre-load a model"});
  }

  // Taken after the checks, so a call that is going to be refused does not wait for a slot. The
  // permit is held until the coroutine ends, which also covers storing the task.
  const util::async::AsyncSemaphore::Permit permit = co_await send_slots.acquire();
  A2aTask task;
  task.id = next_task_id();
  task.context_id = request->context_id;
  const auto answer = co_await post_loopback_chat(facts.port, chat_body(*request, *model),
                                                  std::chrono::milliseconds(kChatLimit));
  const ChatOutcome outcome = outcome_of(answer);
  task.timestamp_ms = unix_millis_signed(std::chrono::system_clock::now());
  task.state = outcome ? A2aTaskState::Completed : A2aTaskState::Failed;
  if (outcome) task.output = *outcome;

  // Built before the task is moved into the list, as it reads the task. The failure text goes only
  // into this reply: the stored task has no field for it.
  json result = {{"task", sent_task_json(task, outcome ? std::string_view() : outcome.error())}};
  // The write guard is a temporary, so the lock is released as soon as the insertion is done.
  insert_task(shared.write()->tasks, std::move(task));
  co_return result;
}

}  // namespace tesmari::daemon::a2a
