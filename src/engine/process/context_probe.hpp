#pragma once
// Asking a back-end that has just become healthy for the context length it really
// allocated.

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "engine/process/backend_process.hpp"
#include "engine/process/http_probe.hpp"

namespace tesmari::engine::process {

// Where a back-end kind reports its context.
enum class ContextSource : std::uint8_t {
  None,              // no request is sent
  VllmModels,        // "/v1/models": data[0].max_model_len
  LlamaProps,        // "/props": default_generation_settings.n_ctx
  SglangServerInfo,  // "/get_server_info": max_req_input_len, else max_total_num_tokens
};

// The context in an answer body, whatever its status: a JSON integer above 0 that fits
// a signed 64-bit integer; nothing for anything else.
std::optional<std::uint64_t> context_from_answer(ContextSource source, std::string_view body);

// One 1.5-second request to the back-end; nothing on any failure. Logs nothing.
boost::asio::awaitable<std::optional<std::uint64_t>> probe_context(HttpProbe& http,
                                                                   const BackendProcess& process,
                                                                   ContextSource source);

}  // namespace tesmari::engine::process
