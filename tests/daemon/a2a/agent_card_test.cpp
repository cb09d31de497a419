#include "daemon/a2a/agent_card.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/server/routes.hpp"
#include "support/model_record_fixtures.hpp"
#include "support/net_testing.hpp"
#include "support/scoped_env.hpp"

namespace tesmari::daemon::a2a {
namespace {

using engine::recipe::BackendKind;
using nlohmann::json;

std::vector<std::string> skill_ids(const json& card) {
  std::vector<std::string> ids;
  for (const json& skill : card["skills"]) ids.push_back(skill["id"]);
  return ids;
}

TEST(AgentCardTest, TheCardWithoutRecipesOffersTextGenerationOnly) {
  EXPECT_EQ(
      build_agent_card("http://127.0.0.1:11435/", {}).dump(),
      R"({"capabilities":{"pushNotifications":false,"streaming":false},)"
      R"("defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],)"
      R"("description":"Tesmari model fleet exposed over A2A. Send text to any loaded model.",)"
      R"("name":"tesmari-fleet","preferredTransport":"JSONRPC",)"
      R"("provider":{"organization":"tesmari","url":"http://127.0.0.1:11435/"},)"
      R"("skills":[{"description":"Chat completion against any loaded model (llama.cpp, vLLM, )"
      R"(SGLang, OpenVINO, TensorRT-LLM). Pass the model name in params.message.metadata.model.",)"
      R"("examples":["Write a haiku about the sea"],"id":"text_generation",)"
      R"("name":"text_generation","tags":["chat","text","completion"]}],)"
      R"("supportedInterfaces":[{"protocolBinding":"JSONRPC","protocolVersion":"1.0",)"
      R"("url":"http://127.0.0.1:11435/"}],"url":"http://127.0.0.1:11435/","version":"1.0.0"})");
}

TEST(AgentCardTest, MusicAndImageSkillsFollowTheRecipeKinds) {
  const engine::recipe::Recipe img = test_support::named_recipe("img", BackendKind::UnslothStudio);
  const engine::recipe::Recipe chat = test_support::named_recipe("chat");
  const engine::recipe::Recipe song = test_support::named_recipe("song", BackendKind::AceStep);
  const std::vector<const engine::recipe::Recipe*> recipes = {&img, &chat, &song};
  EXPECT_EQ(skill_ids(build_agent_card("u", recipes)),
            (std::vector<std::string>{"text_generation", "music_generation", "image_generation"}));
  EXPECT_EQ(skill_ids(build_agent_card("u", std::span(recipes).subspan(1, 1))),
            (std::vector<std::string>{"text_generation"}));
}

TEST(AgentCardTest, ThePublicUrlIsTakenAsItIs) {
  struct Case {
    std::optional<std::string> variable;
    const char* url;
  };
  for (const Case& c :
       {Case{std::nullopt, "http://127.0.0.1:8123/"}, Case{"", "http://127.0.0.1:8123/"},
        Case{"https://agents.example/a2a", "https://agents.example/a2a"},
        Case{" http://x/ ", " http://x/ "}}) {
    test_support::ScopedEnv variable("A2A_PUBLIC_URL", c.variable);
    EXPECT_EQ(agent_base_url(8123), c.url);
  }
}

}  // namespace
}  // namespace tesmari::daemon::a2a
