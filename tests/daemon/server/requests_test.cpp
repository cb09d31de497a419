#include "daemon/server/requests.hpp"

#include <gtest/gtest.h>

#include "net/extract.hpp"
#include "net/json_record.hpp"
#include "support/net_testing.hpp"

namespace tesmari::daemon::server {
namespace {

// What the JSON extractor would answer for `body`: "ok" or "status text".
template <typename Record>
std::string refusal_of(std::string_view body) {
  const auto read = net::read_json_record<Record>(body);
  if (read) return "ok";
  const net::Response refusal = net::json_rejection(read.error());
  return std::to_string(refusal.status) + " " + test_support::body_text(refusal);
}

constexpr const char* kShape = "422 Failed to deserialize the JSON body into the target type: ";
constexpr const char* kSyntax = "400 Failed to parse the request body as JSON: ";

TEST(RequestRecords, RefuseWithTheFrameworkTexts) {
  const std::vector<std::pair<std::string, std::string>> load_cases = {
      {R"({"model":"m","extra":[1,{"x":1,"x":2}]})", "ok"},
      {R"({"recipe_path":"x"})", std::string(kShape) + "missing field `model` at line 1 column 19"},
      {R"({"model":1})",
       std::string(kShape) +
           "model: invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"model":"a","model":"b"})",
       std::string(kShape) + "duplicate field `model` at line 1 column 20"},
      {R"("m")", std::string(kShape) +
                     "invalid type: string \"m\", expected struct LoadRequest at line 1 column 3"},
      {R"(["m"])",
       std::string(kShape) +
           "invalid length 1, expected struct LoadRequest with 2 elements at line 1 column 5"},
      {R"(["m",null,1])", std::string(kSyntax) + "trailing characters at line 1 column 11"},
      {"", std::string(kSyntax) + "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [body, expected] : load_cases) {
    EXPECT_EQ(refusal_of<LoadRequest>(body), expected) << body;
  }
  EXPECT_EQ(refusal_of<DebugRequest>(R"({"enabled":"true"})"),
            std::string(kShape) +
                "enabled: invalid type: string \"true\", expected a boolean at line 1 column 17");
  EXPECT_EQ(refusal_of<DebugRequest>("{}"),
            std::string(kShape) + "missing field `enabled` at line 1 column 2");
  EXPECT_EQ(
      refusal_of<AutoEvictRequest>("[]"),
      std::string(kShape) +
          "invalid length 0, expected struct AutoEvictRequest with 1 element at line 1 column 2");
  EXPECT_EQ(refusal_of<MusicGenerateRequest>(R"({"model":"m","wait_timeout_secs":-1})"),
            std::string(kShape) +
                "wait_timeout_secs: invalid value: integer `-1`, expected u64 at line 1 column 35");
  EXPECT_EQ(
      refusal_of<MusicGenerateRequest>(R"({"model":"m","poll_interval_ms":2.0})"),
      std::string(kShape) +
          "poll_interval_ms: invalid type: floating point `2.0`, expected u64 at line 1 column 35");
  EXPECT_EQ(
      refusal_of<SaveRecipeRequest>(R"({"base_recipe":"b","args":[]})"),
      std::string(kShape) + "args: invalid type: sequence, expected a map at line 1 column 26");
  EXPECT_EQ(refusal_of<SaveRecipeRequest>(R"({"base_recipe":"b","args":{"a":1,"a":2}})"),
            std::string(kShape) + "args: duplicate field `a` at line 1 column 36");
}

TEST(RequestRecords, ReadObjectAndArrayForms) {
  const auto load = net::read_json_record<LoadRequest>(R"(["m", null])");
  ASSERT_TRUE(load.has_value());
  EXPECT_EQ(load->model, "m");
  EXPECT_FALSE(load->recipe_path.has_value());

  const auto music = net::read_json_record<MusicGenerateRequest>(
      R"({"poll_interval_ms":300,"model":"ace","recipe_path":"/r.toml"})");
  ASSERT_TRUE(music.has_value());
  EXPECT_EQ(music->recipe_path, "/r.toml");
  EXPECT_TRUE(music->input.is_null());
  EXPECT_FALSE(music->wait_timeout_secs.has_value());
  EXPECT_EQ(music->poll_interval_ms, 300u);

  const auto save = net::read_json_record<SaveRecipeRequest>(
      R"({"base_recipe":"b","args":{"ctx":4096,"name":"x","on":true,"f":0.5}})");
  ASSERT_TRUE(save.has_value());
  EXPECT_EQ(save->args.members.size(), 4u);
  EXPECT_EQ(save->args.members["ctx"], 4096);
}

TEST(RequestRecords, ReadQueries) {
  const auto logs = net::read_query_record<LogsQuery>(std::nullopt);
  ASSERT_TRUE(logs.has_value());
  EXPECT_EQ(logs->since, 0u);
  EXPECT_EQ(logs->limit, 200u);
  EXPECT_EQ(net::read_query_record<LogsQuery>("limit=5&limit=6").error(),
            "duplicate field `limit`");
  EXPECT_EQ(net::read_query_record<AudioQuery>("x=1").error(), "missing field `path`");
  EXPECT_EQ(net::read_query_record<AudioQuery>("path=%2Ftmp%2Fa.wav")->path, "/tmp/a.wav");
}

}  // namespace
}  // namespace tesmari::daemon::server
