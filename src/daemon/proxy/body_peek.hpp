#pragma once
// What a request body tells the proxy before anything else happens to it, read from the
// checked body in place: no document is built and no large string is copied.

#include <optional>
#include <string>

#include "daemon/proxy/body_json_check.hpp"

namespace tesmari::daemon::proxy {

struct BodyPeek {
  std::optional<std::string> model;    // a string "model" member
  std::optional<std::string> preview;  // find_prompt_preview of the document
};

// The peek of a body that check_body_json accepted, exactly as the parsed document
// would give it (of equal keys the last counts); nothing of a body that is not JSON.
BodyPeek peek_body(const std::optional<CheckedBody>& body);

}  // namespace tesmari::daemon::proxy
