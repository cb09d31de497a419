#pragma once
// The daemon's two requests to an ACE-Step back-end: submitting a generation task
// (POST "/release_task") and asking for its state (POST "/query_result"). Each answer
// is read as JSON first, whatever its status. Failures are the texts that the music
// route answers with 502.
//
// A client sends one request at a time through the daemon's loopback client
// (net/upstream_client.hpp), on a connection of its own, without a time limit. Not safe
// for concurrent use.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace tesmari::daemon::server {

class AceStepClient {
 public:
  // The back-end at `host` and `port`.
  AceStepClient(std::string host, std::uint16_t port);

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

  std::string host_;
  std::uint16_t port_ = 0;
};

}  // namespace tesmari::daemon::server
