#include "engine/recipe/backend_args.hpp"

#include <gtest/gtest.h>

#include "support/recipe_of.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tesmari::engine::recipe {
namespace {

using Args = std::vector<std::string>;
using test_support::ScopedEnv;
using test_support::TempHome;

Args leading(BackendKind kind, std::string model, ArgMap args = {}) {
  return backend_args(test_support::recipe_of(kind, std::move(model), std::move(args)));
}

TEST(BackendArgs, PlacesTheModelAsEachKindExpects) {
  TempHome home;
  const std::string m = home.text() + "/models/q7";
  struct Case {
    BackendKind kind;
    Args expected;
  };
  const Case cases[] = {
      {BackendKind::Vllm, {"serve", m}},
      {BackendKind::LlamaCpp, {"--model", m}},
      {BackendKind::OpenVino, {"--model", m}},
      {BackendKind::UnslothStudio, {"studio", "run", "--model", m, "--no-cloudflare", "--yes"}},
      {BackendKind::SgLang, {"serve", "--model-path", m}},
      {BackendKind::MlxVlm, {"--model", m}},
      {BackendKind::Velquarin, {"serve", "--model-path", m}},
      {BackendKind::Ollama, {"serve"}},
      {BackendKind::Lms, {"load", m, "--yes"}},
      {BackendKind::Tavolune, {m}},
      {BackendKind::VllmDocker, {}},
      {BackendKind::AceStep, {}},
      {BackendKind::TrtLlm, {}},
      {BackendKind::Kelvorn, {}},
      {BackendKind::Dunel, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leading(c.kind, "~/models/q7", {{"k", std::int64_t{1}}}), c.expected)
        << listing_word(c.kind);
  }
  EXPECT_EQ(leading(BackendKind::Vllm, ""), (Args{"serve", ""}));
}

TEST(BackendArgs, LlamaCppTakesAHubFileFromTheLocalCacheElseFromTheHub) {
  TempHome home;
  ScopedEnv hf_home("HF_HOME", (home.path() / "hf").string());
  const auto cached =
      home.write("hf/hub/models--org--repo/snapshots/abc/q4.gguf", std::string_view("GGUF"));
  home.write("hf/hub/models--org--repo/refs/main", "abc");

  EXPECT_EQ(leading(BackendKind::LlamaCpp, "hf.co/org/repo:q4.gguf"),
            (Args{"--model", cached.string()}));
  EXPECT_EQ(leading(BackendKind::LlamaCpp, "hf.co/org/repo:q8.gguf"),
            (Args{"--hf-repo", "org/repo", "--hf-file", "q8.gguf"}));
  EXPECT_EQ(leading(BackendKind::LlamaCpp, "hf.co/org/repo:"),
            (Args{"--hf-repo", "org/repo", "--hf-file", ""}));
  EXPECT_EQ(leading(BackendKind::LlamaCpp, "hf.co/org/repo"), (Args{"--hf-repo", "org/repo"}));
  EXPECT_EQ(leading(BackendKind::LlamaCpp, "/models/q4.gguf"),
            (Args{"--model", "/models/q4.gguf"}));
}

TEST(BackendArgs, LmsTakesOverContextGpuSlotsTtlAndIdentifier) {
  struct Case {
    ArgMap args;
    Args options;
  };
  const Case cases[] = {
      {{{"ctx-size", std::int64_t{8192}},
        {"gpu", std::string("max")},
        {"ttl", std::int64_t{600}},
        {"served-model-name", std::string("chat")}},
       {"--context-length", "8192", "--gpu", "max", "--ttl", "600", "--identifier", "chat"}},
      {{{"identifier", std::string(" id ")},
        {"served-model-name", std::string("chat")},
        {"parallel", std::int64_t{4}},
        {"gpu", 0.5},
        {"context-length", std::int64_t{1}},
        {"c", std::int64_t{2}}},
       {"--context-length", "1", "--gpu", "0.5", "--parallel", "4", "--identifier", " id "}},
      // A key of another type is passed over for the next one.
      {{{"ctx-size", 8192.0}, {"c", std::int64_t{4096}}, {"parallel", std::string("4")}},
       {"--context-length", "4096"}},
      // A present "identifier" decides alone.
      {{{"identifier", std::int64_t{1}}, {"served-model-name", std::string("chat")}}, {}},
      {{{"identifier", std::string(" \t")}}, {}},
  };
  for (const Case& c : cases) {
    Args expected{"load", "org/name", "--yes"};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(leading(BackendKind::Lms, "org/name", c.args), expected);
  }
}

TEST(BackendArgs, ExllamaSplitsTheModelIntoDirectoryAndName) {
  TempHome home;
  struct Case {
    std::string model;
    ArgMap args;
    Args expected;
  };
  const Case cases[] = {
      {"/m/Qwen-exl2",
       {},
       {"--disable-auth", "True", "--model-dir", "/m", "--model-name", "Qwen-exl2"}},
      {"D:\\m\\Qwen-exl2",
       {},
       {"--disable-auth", "True", "--model-dir", "D:\\m", "--model-name", "Qwen-exl2"}},
      {"~/Qwen/",
       {},
       {"--disable-auth", "True", "--model-dir", home.text(), "--model-name", "Qwen"}},
      {"/Qwen", {}, {"--disable-auth", "True", "--model-dir", "/", "--model-name", "Qwen"}},
      {"Qwen-exl2", {{"disable-auth", false}}, {"--model-name", "Qwen-exl2"}},
      {"~/Qwen",
       {{"model-dir", std::string("/m")}},
       {"--disable-auth", "True", "--model-name", "~/Qwen"}},
      {"", {{"model-dir", std::string("/m")}}, {"--disable-auth", "True"}},
      {"Qwen", {{"model-path", std::string("/m")}}, {"--disable-auth", "True"}},
      {"", {}, {"--disable-auth", "True", "--model-name", ""}},
      {"/", {}, {"--disable-auth", "True", "--model-name", "/"}},
      {"C:\\", {}, {"--disable-auth", "True", "--model-name", "C:\\"}},
      {"/m/q/..", {}, {"--disable-auth", "True", "--model-dir", "/m/q"}},
      {"/m/q/.", {}, {"--disable-auth", "True", "--model-dir", "/m", "--model-name", "q"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leading(BackendKind::ExLlama, c.model, c.args), c.expected) << c.model;
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
