#pragma once
// Asking a back-end that has just become healthy for the context length it really
// allocated.

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "engine/process/backend_process.hpp"
#include "engine/process/http_probe.hpp"
#include "engine/recipe/backend_kind.hpp"

namespace tesmari::engine::process {

// Where a back-end kind reports its context.
enum class ContextSource : std::uint8_t {
  None,              // no request is sent
  VllmModels,        // "/v1/models": data[0].max_model_len
  LlamaProps,        // "/props": default_generation_settings.n_ctx
  SglangServerInfo,  // "/get_server_info": max_req_input_len, else max_total_num_tokens
};

// vllm and vllm-docker: VllmModels; llama.cpp: LlamaProps; sglang: SglangServerInfo;
// every other kind: None.
ContextSource context_source(recipe::BackendKind kind);

// The context in an answer body, whatever its status: a JSON integer above 0 that fits
// a signed 64-bit integer; nothing for anything else.
std::optional<std::uint64_t> context_from_answer(ContextSource source, std::string_view body);

// One 1.5-second request to the back-end, where its kind reports the context; nothing
// on any failure and for kinds that report none. Logs nothing. `http` and `process`
// must outlive the call.
boost::asio::awaitable<std::optional<std::uint64_t>> probe_context(HttpProbe& http,
                                                                   const BackendProcess& process);

// The daemon's probe, through the loopback client.
boost::asio::awaitable<std::optional<std::uint64_t>> probe_context(const BackendProcess& process);

}  // namespace tesmari::engine::process
