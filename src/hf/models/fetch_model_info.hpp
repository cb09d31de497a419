#pragma once
// Model facts from the model hub's REST API, for models the local hub cache does not
// hold. Only the `show` command asks the network.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hf/models/model_info.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::hf::models {

// The hub's base URL: HF_ENDPOINT (trimmed, without trailing "/") when set and not blank,
// else "https://huggingface.co".
std::string hub_base_url();

// The facts of a model text's repository: local_model_info when it answers (then nothing
// is fetched); otherwise GET {hub}/api/models/{id} (parse_hub_model), completed by GET
// {hub}/{id}/raw/main/config.json (apply_config_json; a failure there only leaves the
// facts incomplete), then cached. Each request is a plain GET without credentials, limited
// to 10 seconds and a body of 16 MiB. Nothing for a local path, a failed or refused
// request, or an answer that is not JSON. The blocking work runs on `pool`.
boost::asio::awaitable<std::optional<HfModelInfo>> fetch_model_info(util::async::BlockingPool& pool,
                                                                    std::string model);

}  // namespace tesmari::hf::models
