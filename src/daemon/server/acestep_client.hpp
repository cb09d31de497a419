#pragma once
// The daemon's two requests to an ACE-Step back-end: submitting a generation task
// (POST "/release_task") and asking for its state (POST "/query_result"). Each answer
// is read as JSON first, whatever its status. Failures are the texts that the music
// route answers with 502.
//
// A client sends one request at a time; the blocking exchanges run on the given pool,
// never on the caller's I/O thread, and have no time limit. Not safe for concurrent use.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {

class AceStepClient {
 public:
  // `base_url`: "http://{host}:{port}" of the back-end. `pool` must outlive the client.
  AceStepClient(util::async::BlockingPool& pool, std::string base_url);

  // Submits `input` as the task's parameters and gives the task id ("data"."task_id").
  // Fails with the transport or decode error's text, "ACE-Step /release_task failed:
  // {body}" for a status outside 200..299, "ACE-Step rejected generation request: {body}"
  // for an integer "code" other than 200, or "ACE-Step /release_task response did not
  // include data.task_id".
  boost::asio::awaitable<std::expected<std::string, std::string>> submit(
      const nlohmann::json& input);

  // Asks for the task's state: the task's result (its "result" text parsed; "[]" when
  // there is no such text) once the first entry of "data" has "status" 1, nothing while
  // it has any other. Fails with the transport or decode error's text, "ACE-Step
  // /query_result failed: {body}", "ACE-Step polling returned an error: {body}", "ACE-Step
  // /query_result returned no task data" for a "data" that is no non-empty array, or the
  // parse error of the result text.
  boost::asio::awaitable<std::expected<std::optional<nlohmann::json>, std::string>> poll(
      const std::string& task_id);

 private:
  // The parsed answer to a POST of `body` to `path`, with the two prefixes of the
  // failure texts for a bad status and a rejecting "code".
  boost::asio::awaitable<std::expected<nlohmann::json, std::string>> post(
      std::string_view path, std::string body, std::string_view failed, std::string_view rejected);

  util::async::BlockingPool& pool_;
  std::string base_url_;
  net::HttpClient client_;
};

}  // namespace tesmari::daemon::server
