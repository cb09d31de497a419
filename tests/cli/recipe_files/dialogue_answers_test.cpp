#include "cli/recipe_files/dialogue_answers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "cli/recipe_files/console_answer.hpp"

namespace tesmari::cli::recipe_files {
namespace {

using engine::recipe::BackendKind;

TEST(DialogueAnswers, BackEndWordsAreExactAndUnknownOnesMeanVllm) {
  const struct {
    std::string_view answer;
    BackendKind kind;
  } cases[] = {
      {"vllm", BackendKind::Vllm},          {"", BackendKind::Vllm},
      {"VLLM", BackendKind::Vllm},          {"llama.cpp", BackendKind::Vllm},
      {"banana", BackendKind::Vllm},        {"Ollama", BackendKind::Vllm},
      {"llama-cpp", BackendKind::LlamaCpp}, {"docker-vllm", BackendKind::VllmDocker},
      {"npu", BackendKind::OpenVino},       {"unsloth", BackendKind::UnslothStudio},
      {"vq", BackendKind::Velquarin},       {"lm-studio", BackendKind::Lms},
      {"oskrel", BackendKind::Tavolune},    {"tabbyapi", BackendKind::ExLlama},
      {"dunel", BackendKind::Dunel},        {"ollama", BackendKind::Ollama},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_from_answer(c.answer), c.kind) << c.answer;
}

TEST(DialogueAnswers, IntegersFallBackOnAnythingButAPlainDecimal) {
  const struct {
    std::string_view answer;
    std::int64_t value;
  } cases[] = {
      {"4096", 4096},
      {"-1", -1},
      {"+12", 12},
      {"", 7},
      {"abc", 7},
      {"-", 7},
      {"1e3", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 7},
      {"-9223372036854775809", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(integer_answer(c.answer, 7), c.value) << c.answer;
}

TEST(DialogueAnswers, NumbersFallBackOnAnythingButAFiniteDecimal) {
  const struct {
    std::string_view answer;
    double value;
  } cases[] = {
      {"0.9", 0.9},  {"+0.5", 0.5}, {"-0.5", -0.5}, {"1e-1", 0.1}, {"1", 1.0},    {"", 0.85},
      {"90%", 0.85}, {"nan", 0.85}, {"inf", 0.85},  {"+-1", 0.85}, {"++1", 0.85}, {"1e999", 0.85},
  };
  for (const auto& c : cases) EXPECT_EQ(number_answer(c.answer, 0.85), c.value) << c.answer;
}

TEST(DialogueAnswers, YesIsAnAnswerStartingWithY) {
  for (std::string_view yes : {"y", "Y", "yes", "Yes", "yep"}) EXPECT_TRUE(is_yes(yes)) << yes;
  for (std::string_view no : {"", "n", "no", " y", "ok"}) EXPECT_FALSE(is_yes(no)) << no;
}

}  // namespace
}  // namespace tesmari::cli::recipe_files
