#include "answers.hpp"

namespace fake_backend {
using nlohmann::json;

json completion(const Settings& settings) {
  return {{"id", "chatcmpl-fake"},
          {"object", "chat.completion"},
          {"model", settings.text("model-id", "fake-model")},
          {"choices",
           json::array(
               {{{"index", 0},
                 {"message", {{"role", "assistant"}, {"content", "Hello from the fake back-end."}}},
                 {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 6}, {"total_tokens", 7}}}};
}

json chunk(const Settings& settings, std::uint64_t index) {
  return {{"id", "chatcmpl-fake"},
          {"object", "chat.completion.chunk"},
          {"model", settings.text("model-id", "fake-model")},
          {"choices", json::array({{{"index", 0},
                                    {"delta", {{"content", "tok" + std::to_string(index) + " "}}},
                                    {"finish_reason", nullptr}}})}};
}

std::string sse_event(const json& data) {
  return "data: " + data.dump() + "\n\n";
}

}  // namespace fake_backend
