/*
 * Asks a back-end over HTTP for its context length. The back-end kind selects a source, the source
 * selects both the path to request and the JSON member to read, and each candidate value passes
 * through the same range check. A new source therefore needs a case in path_of as well as in
 * context_from_answer. Failures along the way end in an empty result, with no reason given.
 */
#include "engine/process/context_probe.hpp"

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/process/upstream_http_probe.hpp"
#include "util/json_read.hpp"

namespace tesmari::engine::process {
namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{1500};

std::optional<std::uint64_t> usable(const json& value) {
  // The JSON library stores a non-negative integer literal as unsigned, so -1, 4096.0 and "4096"
  // are refused here by type.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // Zero is refused, and so is 9223372036854775808, one above the signed 64-bit maximum.
    if (n > 0 && n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return n;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> member(const json& object, const char* name) {
  // The presence check is required: operator[] on a const object has undefined behaviour for a
  // missing key.
  if (!object.is_object() || !object.contains(name)) return std::nullopt;
  return usable(object[name]);
}

std::string_view path_of(ContextSource source) {
  switch (source) {
    case ContextSource::VllmModels:
      return "/v1/models";
    case ContextSource::LlamaProps:
      return "/props";
    case ContextSource::SglangServerInfo:
      return "/get_server_info";
    case ContextSource::None:
      break;
  }
  return {};
}

}  // namespace

ContextSource context_source(recipe::BackendKind kind) {
  switch (kind) {
    case recipe::BackendKind::Vllm:
    case recipe::BackendKind::VllmDocker:
      return ContextSource::VllmModels;
    case recipe::BackendKind::LlamaCpp:
      return ContextSource::LlamaProps;
    case recipe::BackendKind::SgLang:
      return ContextSource::SglangServerInfo;
    default:
      return ContextSource::None;
  }
}

std::optional<std::uint64_t> context_from_answer(ContextSource source, std::string_view body) {
  const auto parsed = util::parse_json(body);
  if (!parsed) return std::nullopt;
  const json& doc = *parsed;
  switch (source) {
    case ContextSource::VllmModels: {
      if (!doc.is_object() || !doc.contains("data")) return std::nullopt;
      const json& data = doc["data"];
      if (!data.is_array() || data.empty()) return std::nullopt;
      // Only the first model counts; if it is not an object, member returns nothing.
      return member(data[0], "max_model_len");
    }
    case ContextSource::LlamaProps:
      if (!doc.is_object() || !doc.contains("default_generation_settings")) return std::nullopt;
      return member(doc["default_generation_settings"], "n_ctx");
    case ContextSource::SglangServerInfo:
      // An unusable first member falls through as a missing one does: with max_req_input_len 0 and
      // max_total_num_tokens 4096 the result is 4096.
      if (auto input = member(doc, "max_req_input_len")) return input;
      return member(doc, "max_total_num_tokens");
    case ContextSource::None:
      break;
  }
  return std::nullopt;
}

asio::awaitable<std::optional<std::uint64_t>> probe_context(HttpProbe& http,
                                                            const BackendProcess& process) {
  const ContextSource source = context_source(process.recipe.backend);
  // Leaves before a request is built, so the empty path that path_of gives for None is not used.
  if (source == ContextSource::None) co_return std::nullopt;
  HttpProbe::Target target{process.host, process.port, std::string(path_of(source))};
  const auto answer = co_await http.get(std::move(target), std::nullopt, kProbeTimeout);
  if (!answer) co_return std::nullopt;
  co_return context_from_answer(source, answer->body);
}

asio::awaitable<std::optional<std::uint64_t>> probe_context(const BackendProcess& process) {
  UpstreamHttpProbe http;
  // Awaited here rather than passed on, because http lives in this coroutine's frame and the inner
  // call holds a reference to it.
  co_return co_await probe_context(http, process);
}

}  // namespace tesmari::engine::process
