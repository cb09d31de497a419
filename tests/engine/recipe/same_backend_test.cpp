/*
 * Checks which differences between two recipes make them count as different back-ends. Each table
 * row alters a copy of base_recipe through a Change, and same_after compares the copy with the
 * unaltered recipe. One table holds changes that must not matter, the other changes that must. The
 * last test looks directly at comparable_args, which reduces the arguments to those that count.
 */
#include "engine/recipe/same_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "support/scoped_env.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::Pair;

Recipe base_recipe() {
  Recipe recipe;
  recipe.name = "fast";
  recipe.path = "/recipes/fast.toml";
  recipe.source_name = "fast";
  recipe.backend = BackendKind::Vllm;
  recipe.model = "org/repo";
  recipe.runtime = "vllm";
  // This path lies under the HOME that the table tests set, so that "~/bin/server" can stand for
  // the same file.
  recipe.binary = "/home/ana/bin/server";
  recipe.caps = {"vision", "video"};
  recipe.env = {{"CUDA_VISIBLE_DEVICES", "0"}};
  recipe.args.insert({"max-model-len", std::int64_t{8192}});
  recipe.args.insert({"chat-template-kwargs", std::string("{}")});
  recipe.args.insert({"port", std::int64_t{8000}});
  return recipe;
}

using Change = std::function<void(Recipe&)>;

// Whether base_recipe() and a copy altered by `change` count as one back-end, asked both
// ways round.
bool same_after(const Change& change) {
  const Recipe base = base_recipe();
  Recipe other = base_recipe();
  change(other);
  const bool same = same_backend(base, other);
  // The comparison must be symmetric; a mismatch is reported here, whichever answer the caller
  // expects.
  EXPECT_EQ(same_backend(other, base), same);
  return same;
}

TEST(SameBackend, IgnoresNamesAddressesPruningAndSpelling) {
  ScopedEnv home("HOME", "/home/ana");
  // Each row must leave the back-end the same. In the model row "." is dropped and ".." cancels
  // "x", so the backslash spelling comes down to "org/repo".
  const std::pair<const char*, Change> cases[] = {
      {"name, path, inherits, root",
       [](Recipe& r) {
         r.name = "copy";
         r.path = "/elsewhere/copy.toml";
         r.inherits = "fast";
         r.source_name = "other";
         r.overrides_system = true;
       }},
      {"host and port",
       [](Recipe& r) {
         r.args.insert_or_assign("port", std::int64_t{9000});
         r.args.insert({"host", std::string("0.0.0.0")});
       }},
      {"prune settings",
       [](Recipe& r) {
         r.args.insert({"prune-mm-after", std::int64_t{2}});
         r.args.insert({"prune_images_and_videos_after", std::int64_t{3}});
       }},
      {"default-chat-template-kwargs",
       [](Recipe& r) {
         r.args.erase("chat-template-kwargs");
         r.args.insert({"default-chat-template-kwargs", std::string("{}")});
       }},
      {"model separators and dots", [](Recipe& r) { r.model = "org\\.\\x\\..\\repo"; }},
      {"binary under ~", [](Recipe& r) { r.binary = "~/bin/server"; }},
  };
  for (const auto& [label, change] : cases) EXPECT_TRUE(same_after(change)) << label;
}

TEST(SameBackend, EveryOtherDifferenceCounts) {
  ScopedEnv home("HOME", "/home/ana");
  // An unset field is not the same as an empty one, so giving the image an empty text already
  // counts. Values are compared with their type, which makes the integer 8192 differ from the
  // float 8192.0. The last row shows that naming the base recipe as parent does not outweigh a
  // differing argument.
  const std::pair<const char*, Change> cases[] = {
      {"kind", [](Recipe& r) { r.backend = BackendKind::VllmDocker; }},
      {"model case", [](Recipe& r) { r.model = "Org/repo"; }},
      {"runtime absent", [](Recipe& r) { r.runtime.reset(); }},
      {"binary", [](Recipe& r) { r.binary = "~/bin/other"; }},
      {"image", [](Recipe& r) { r.image = ""; }},
      {"caps order",
       [](Recipe& r) {
         r.caps = {"video", "vision"};
       }},
      {"env", [](Recipe& r) { r.env["CUDA_VISIBLE_DEVICES"] = "1"; }},
      {"env-prepend", [](Recipe& r) { r.env_prepend["PATH"] = "/x"; }},
      {"argument value",
       [](Recipe& r) { r.args.insert_or_assign("max-model-len", std::int64_t{32768}); }},
      {"Integer against Float",
       [](Recipe& r) { r.args.insert_or_assign("max-model-len", 8192.0); }},
      {"extra argument",
       [](Recipe& r) {
         r.args.insert({"enforce-eager", true});
       }},
      {"same root, other arguments",
       [](Recipe& r) {
         r.inherits = "fast";
         r.args.insert({"tensor-parallel-size", std::int64_t{2}});
       }},
  };
  for (const auto& [label, change] : cases) EXPECT_FALSE(same_after(change)) << label;
}

// A recipe with a NaN argument is not even the same as itself, so callers cannot take for granted
// that an unchanged recipe compares equal.
TEST(SameBackend, NotANumberEqualsNothing) {
  Recipe recipe = base_recipe();
  recipe.args.insert({"temperature", std::numeric_limits<double>::quiet_NaN()});
  EXPECT_FALSE(same_backend(recipe, recipe));
}

// Both spellings end up under one key, so a single entry remains and holds "second". The host is
// removed as an address, but "prune" stays because it is not one of the ignored prune settings.
TEST(ComparableArgs, TheLaterChatTemplateSpellingWins) {
  ArgMap args;
  args.insert({"chat-template-kwargs", std::string("first")});
  args.insert({"host", std::string("h")});
  args.insert({"default-chat-template-kwargs", std::string("second")});
  args.insert({"prune", true});
  EXPECT_THAT(comparable_args(args),
              ElementsAre(Pair("chat-template-kwargs", TomlValue{std::string("second")}),
                          Pair("prune", TomlValue{true})));
}

}  // namespace
}  // namespace tesmari::engine::recipe
