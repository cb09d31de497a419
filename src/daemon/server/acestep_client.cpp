/*
 * Talks to the back-end in JSON over HTTP. submit() and poll() each build a request body and pass
 * it to post(), which sends it through exchange(), parses the collected answer and turns a bad
 * status or a rejecting "code" into an error text. Only an answer that passes these checks reaches
 * the two callers, which then pick their member out of "data". Errors travel up as plain strings,
 * and nothing is retried here.
 */
#include "daemon/server/acestep_client.hpp"

#include <utility>

#include <fmt/format.h>

#include "net/json_reader.hpp"
#include "net/upstream_client.hpp"
#include "util/json_read.hpp"
#include "util/json_text.hpp"

namespace tesmari::daemon::server {
namespace {

// Task answers are small JSON documents; a larger body is a failure.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

struct Answer {
  unsigned status = 0;
  std::string body;
};

// The status and whole body of the answer to `request`, or the failure's text.
boost::asio::awaitable<std::expected<Answer, std::string>> exchange(net::UpstreamRequest request) {
  auto opened = co_await net::open_upstream(std::move(request));
  if (!opened) co_return std::unexpected(std::move(opened.error().message));
  Answer answer{opened->head().status, {}};
  for (;;) {
    // Three outcomes: an error, an empty optional at the end of the body, or a piece to append.
    auto chunk = co_await opened->next_chunk();
    if (!chunk) co_return std::unexpected(std::move(chunk.error().message));
    if (!*chunk) co_return answer;
    // Compared with the room left, not with a sum: the body never exceeds the limit, so the
    // subtraction cannot wrap. With 10 bytes of room, a piece of 10 is taken and one of 11 fails.
    if ((*chunk)->size() > kMaxAnswerBytes - answer.body.size()) {
      co_return std::unexpected(
          fmt::format("answer body is larger than {} bytes", kMaxAnswerBytes));
    }
    answer.body += **chunk;
  }
}

// The one JSON document of `text`, or the reader's message.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
  net::JsonReader reader(text);
  auto value = reader.read_any();
  if (!value) return std::unexpected(std::move(value.error().message));
  // Reading one value is not enough: finish() also fails the text when something follows the
  // document.
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error().message));
  return std::move(*value);
}

// Whether the answer's "code" says that the call failed: an integer other than 200.
bool rejected_by_code(const nlohmann::json& answer) {
  const nlohmann::json* code = util::find_member(answer, "code");
  // An answer without a "code" is accepted, as is one whose "code" does not read as an integer.
  if (code == nullptr) return false;
  const auto number = util::json_i64(*code);
  return number && *number != 200;
}

}  // namespace

AceStepClient::AceStepClient(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port) {}

// `path`, `failed` and `rejected` are views, and the last two are read after the exchange has
// suspended, so their text must outlive the whole call. Both callers pass literals.
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> AceStepClient::post(
    std::string_view path, std::string body, std::string_view failed, std::string_view rejected) {
  net::UpstreamRequest request;
  request.method = "POST";
  request.host = host_;
  request.port = port_;
  request.target = std::string(path);
  request.headers.push_back({"content-type", "application/json"});
  request.body = std::move(body);
  auto answer = co_await exchange(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto json = parse_json_text(answer->body);
  // Comes before the status check, so a 500 with an HTML page reports a decoding error, while a
  // 500 with a JSON body reports `failed` and that body.
  if (!json) {
    co_return std::unexpected(fmt::format("error decoding response body: {}", json.error()));
  }
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(fmt::format("{}: {}", failed, util::json_text(*json)));
  }
  if (rejected_by_code(*json)) {
    co_return std::unexpected(fmt::format("{}: {}", rejected, util::json_text(*json)));
  }
  co_return std::move(*json);
}

boost::asio::awaitable<std::expected<std::string, std::string>> AceStepClient::submit(
    const nlohmann::json& input) {
  auto answer =
      co_await post("/release_task", util::json_text(input), "ACE-Step /release_task failed",
                    "ACE-Step rejected generation request");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const nlohmann::json* data = util::find_member(*answer, "data");
  const std::string* task_id = data ? util::find_string_member(*data, "task_id") : nullptr;
  if (task_id == nullptr) {
    co_return std::unexpected(
        std::string("ACE-Step /release_task response did not include data.task_id"));
  }
  // Copies the id, since `task_id` points into `answer`, which ends with this coroutine.
  co_return *task_id;
}

boost::asio::awaitable<std::expected<std::optional<nlohmann::json>, std::string>>
AceStepClient::poll(const std::string& task_id) {
  // For the task "abc" the body is {"task_id_list":["abc"]}. One id is asked for, so only the
  // first entry of "data" is read below.
  const nlohmann::json query = {{"task_id_list", nlohmann::json::array({task_id})}};
  auto answer =
      co_await post("/query_result", util::json_text(query), "ACE-Step /query_result failed",
                    "ACE-Step polling returned an error");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const nlohmann::json* data = util::find_member(*answer, "data");
  if (data == nullptr || !data->is_array() || data->empty()) {
    co_return std::unexpected(std::string("ACE-Step /query_result returned no task data"));
  }
  const nlohmann::json& task = data->front();
  const nlohmann::json* status = util::find_member(task, "status");
  // An empty optional differs from 1 too, so a status that is no integer counts as not finished,
  // like a missing one.
  if (status == nullptr || util::json_i64(*status) != 1) co_return std::nullopt;
  const std::string* result = util::find_string_member(task, "result");
  // "result" is a string that itself holds JSON, hence the second parse. Its error goes out
  // without a prefix.
  auto parsed = parse_json_text(result ? std::string_view(*result) : std::string_view("[]"));
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return std::move(*parsed);
}

}  // namespace tesmari::daemon::server
