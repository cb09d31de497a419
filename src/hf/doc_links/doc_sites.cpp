/*
 * Builds the site settings by reducing each environment value, or its built-in default, to an
 * origin, and leaves the fetch timeout at the default of the struct.
 */
#include "hf/doc_links/doc_sites.hpp"

#include <optional>
#include <string_view>

#include "util/env.hpp"
#include "util/log.hpp"

namespace tesmari::hf::doc_links {
namespace {

constexpr std::string_view kTarget = "tesmari::hf::doc_links";

net::HttpOrigin site_origin(const char* variable, std::string_view default_url) {
  if (const auto configured = util::env_non_blank(variable)) {
    if (auto origin = net::http_origin(*configured)) return std::move(*origin);
    log::warn(kTarget, "{} is not an http or https URL: {}; using {}", variable, *configured,
              default_url);
  }
  // Reached for a blank as well as an unusable setting. default_url must itself be an http or
  // https URL, since the result is dereferenced without a check.
  return *net::http_origin(default_url);
}

}  // namespace

DocSites doc_sites() {
  return DocSites{site_origin("TESMARI_VLLM_DOCS_URL", "https://docs.vllm.ai"),
                  site_origin("TESMARI_UNSLOTH_DOCS_URL", "https://unsloth.ai")};
}

}  // namespace tesmari::hf::doc_links
