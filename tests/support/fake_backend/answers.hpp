#pragma once
// The JSON documents of the fake back-end's chat answers, shared by the echoing and the
// canned server.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "settings.hpp"

namespace fake_backend {

// A chat.completion with a fixed message.
nlohmann::json completion(const Settings& settings);

// The chat.completion.chunk with content "tok{index} ".
nlohmann::json chunk(const Settings& settings, std::uint64_t index);

// One server-sent event: "data: " and the document, then a blank line.
std::string sse_event(const nlohmann::json& data);

}  // namespace fake_backend
