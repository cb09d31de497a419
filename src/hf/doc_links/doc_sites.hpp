#pragma once
// Where the two documentation sites that recipe models are linked to live. Their
// addresses are settings, read from the environment on every call:
//   TESMARI_VLLM_DOCS_URL     the vLLM recipes documentation (default https://docs.vllm.ai)
//   TESMARI_UNSLOTH_DOCS_URL  the Unsloth model documentation (default https://unsloth.ai)
// Each is an http or https URL of which only the scheme, host and port are used.

#include <chrono>

#include "net/http_origin.hpp"

namespace tesmari::hf::doc_links {

struct DocSites {
  net::HttpOrigin vllm;
  net::HttpOrigin unsloth;
  // The limit of each page request.
  std::chrono::milliseconds fetch_timeout = std::chrono::seconds(10);
};

// The sites from the environment. A blank value gives the default; a value that is no
// http or https URL gives the default with a WARN.
DocSites doc_sites();

}  // namespace tesmari::hf::doc_links
