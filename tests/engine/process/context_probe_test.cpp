#include "engine/process/context_probe.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::process {
namespace {

TEST(ContextFromAnswer, TakesOnlyPositiveIntegers) {
  struct Case {
    ContextSource source;
    std::string_view body;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {ContextSource::VllmModels, R"({"data":[{"max_model_len":32768},{"max_model_len":1}]})",
       32768},
      {ContextSource::VllmModels, R"({"data":[]})", std::nullopt},
      {ContextSource::VllmModels, R"({"data":[{"id":"m"}]})", std::nullopt},
      {ContextSource::VllmModels, R"({"data":[{"max_model_len":4096.0}]})", std::nullopt},
      {ContextSource::VllmModels, R"({"data":{"max_model_len":4096}})", std::nullopt},
      {ContextSource::LlamaProps, R"({"default_generation_settings":{"n_ctx":8192}})", 8192},
      {ContextSource::LlamaProps, R"({"default_generation_settings":{"n_ctx":"8192"}})",
       std::nullopt},
      {ContextSource::LlamaProps, R"({"default_generation_settings":{"n_ctx":-1}})", std::nullopt},
      {ContextSource::LlamaProps,
       R"({"default_generation_settings":{"n_ctx":9223372036854775808}})", std::nullopt},
      {ContextSource::LlamaProps,
       R"({"default_generation_settings":{"n_ctx":9223372036854775807}})", 9223372036854775807u},
      {ContextSource::SglangServerInfo, R"({"max_req_input_len":0,"max_total_num_tokens":32768})",
       32768},
      {ContextSource::SglangServerInfo,
       R"({"max_req_input_len":1000,"max_total_num_tokens":32768})", 1000},
      {ContextSource::SglangServerInfo, R"({"max_total_num_tokens":1.5e4})", std::nullopt},
      {ContextSource::LlamaProps, "not json", std::nullopt},
      {ContextSource::None, R"({"default_generation_settings":{"n_ctx":8192}})", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(context_from_answer(c.source, c.body), c.expected) << c.body;
}

}  // namespace
}  // namespace tesmari::engine::process
