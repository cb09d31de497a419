// The recipe store keeps the recipes it parsed between calls (recipe_cache.hpp); these
// tests check, through the store's calls, that every call still sees the recipe files as
// they are at that moment.
#include "engine/recipe_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "engine/recipe_store/recipe_cache.hpp"
#include "support/log_capture.hpp"
#include "support/recipe_tree.hpp"

namespace tesmari::engine::recipe_store {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::RecipeTree;
using test_support::ScopedCwd;
using test_support::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The resolved recipe's model, or the error's text.
std::string model_of(std::string_view query) {
  const auto recipe = resolve(query);
  return recipe ? recipe->model : recipe::fmt_engine_error(recipe.error());
}

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const Recipe& recipe : load_all()) out.push_back(recipe.name);
  return out;
}

TEST(RecipeCache, SeesAnAddedAnEditedAndADeletedRecipeOnTheNextCall) {
  RecipeTree tree;
  tree.user("a.toml", test_support::vllm_recipe_text("m1"));
  EXPECT_EQ(model_of("a"), "m1");
  tree.user("b.toml", test_support::vllm_recipe_text("b"));
  EXPECT_EQ(model_of("b"), "b");
  // Same size, same second: only the change notification can tell.
  tree.user("a.toml", test_support::vllm_recipe_text("m2"));
  EXPECT_EQ(model_of("a"), "m2");
  fs::rename(tree.user_dir() / "b.toml", tree.user_dir() / "c.toml");
  EXPECT_THAT(names(), ElementsAre("a", "c"));
  fs::remove(tree.user_dir() / "a.toml");
  EXPECT_EQ(model_of("a"), "Recipe not found: a");
  // An empty file does not count until it is written.
  tree.user("d.toml", "");
  EXPECT_THAT(names(), ElementsAre("c"));
  tree.user("d.toml", test_support::vllm_recipe_text("d"));
  EXPECT_THAT(names(), ElementsAre("c", "d"));
}

// What a catalog answers: each recipe with the lookups by its name and model, then the
// failures.
std::vector<std::string> answers_of(const Catalog& catalog) {
  const auto names_of = [](const std::vector<const CatalogEntry*>& entries) {
    std::vector<std::string> names;
    for (const CatalogEntry* entry : entries) names.push_back(entry->recipe.name);
    return fmt::format("{}", fmt::join(names, ","));
  };
  std::vector<std::string> answers;
  for (const CatalogEntryPtr& entry : catalog.entries()) {
    const Recipe& recipe = entry->recipe;
    const QueryForms by_model = catalog.query_forms(recipe.model);
    answers.push_back(fmt::format(
        "{} {} {} overrides={} named={} model=[{}] loose=[{}] partial=[{}]", recipe.name,
        recipe.model, recipe.path.string(), recipe.overrides_system,
        catalog.named(recipe.name) == entry.get(), names_of(catalog.with_model(recipe.model)),
        names_of(catalog.loose_matches(by_model)), names_of(catalog.partial_matches(by_model))));
  }
  for (const LoadFailure& failure : catalog.failures()) {
    answers.push_back(fmt::format("failed {}", failure.path.string()));
  }
  return answers;
}

TEST(RecipeCache, AChangedStoreAnswersAsAFreshLookAtIt) {
  RecipeTree tree;
  tree.user("a.toml", test_support::vllm_recipe_text("org/Shared.gguf"));
  tree.user("b.toml", test_support::vllm_recipe_text("org/shared.gguf"));
  tree.user("base.toml", test_support::vllm_recipe_text("base-1"));
  tree.user("child.toml", "inherits = \"base\"\n");
  tree.system("sys.toml", test_support::vllm_recipe_text("system-only"));
  RecipeCache kept;
  kept.current();

  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a recipe added", [&] { tree.user("c.toml", test_support::vllm_recipe_text("SHARED")); }},
      {"a model edited",
       [&] { tree.user("a.toml", test_support::vllm_recipe_text("other/Moved.bin")); }},
      {"a system recipe under a user name",
       [&] { tree.system("a.toml", test_support::vllm_recipe_text("system-a")); }},
      {"a user recipe under a system name",
       [&] { tree.user("sys.toml", test_support::vllm_recipe_text("user-sys")); }},
      {"the overridden system recipe deleted", [&] { fs::remove(tree.system_dir() / "a.toml"); }},
      {"the overriding user recipe deleted", [&] { fs::remove(tree.user_dir() / "sys.toml"); }},
      {"a base edited", [&] { tree.user("base.toml", test_support::vllm_recipe_text("base-2")); }},
      {"a recipe renamed",
       [&] { fs::rename(tree.user_dir() / "child.toml", tree.user_dir() / "kid.toml"); }},
      {"a base broken", [&] { tree.user("base.toml", "backend = \n"); }},
      {"a base mended", [&] { tree.user("base.toml", test_support::vllm_recipe_text("base-3")); }},
      {"a base deleted", [&] { fs::remove(tree.user_dir() / "base.toml"); }},
      {"a file that is no recipe", [&] { tree.user("notes.txt", "x"); }},
      {"a recipe emptied", [&] { tree.user("b.toml", ""); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_EQ(answers_of(*kept.current()), answers_of(*RecipeCache().current())) << what;
  }
}

TEST(RecipeCache, SeesAChangedBaseWhereverItLies) {
  RecipeTree tree;
  tree.user("base.toml", test_support::vllm_recipe_text("base-1"));
  tree.user("child.toml", "inherits = \"base\"\n");
  const fs::path outside =
      tree.write("elsewhere/far.toml", test_support::vllm_recipe_text("far-1"));
  tree.user("far-child.toml", fmt::format("inherits = '{}'\n", outside.string()));
  const fs::path later = tree.root() / "later" / "late.toml";
  tree.user("late-child.toml", fmt::format("inherits = '{}'\n", later.string()));
  EXPECT_EQ(model_of("child"), "base-1");
  EXPECT_EQ(model_of("far-child"), "far-1");
  EXPECT_EQ(model_of("late-child"), "Recipe not found: late-child");

  tree.user("base.toml", test_support::vllm_recipe_text("base-2"));
  tree.write("elsewhere/far.toml", test_support::vllm_recipe_text("far-2"));
  // Its folder did not exist when the child was read.
  tree.write(later.lexically_relative(tree.root()), test_support::vllm_recipe_text("late"));
  EXPECT_EQ(model_of("child"), "base-2");
  EXPECT_EQ(model_of("far-child"), "far-2");
  EXPECT_EQ(model_of("late-child"), "late");

  // A parent candidate that appears beside the child comes before the recipe folders.
  tree.work("child.toml", "inherits = \"base\"\n");
  fs::remove(tree.user_dir() / "child.toml");
  EXPECT_EQ(model_of("child"), "base-2");
  tree.work("base.toml", test_support::vllm_recipe_text("work-base"));
  EXPECT_EQ(model_of("child"), "work-base");
}

TEST(RecipeCache, FollowsTheListOfRecipeFolders) {
  RecipeTree tree;
  tree.user("mine.toml", test_support::vllm_recipe_text("mine"));
  EXPECT_THAT(names(), ElementsAre("mine"));
  // The working directory's folder appears after the first look.
  tree.work("local.toml", test_support::vllm_recipe_text("local"));
  EXPECT_THAT(names(), ElementsAre("local", "mine"));
  {
    RecipeTree other;
    other.user("theirs.toml", test_support::vllm_recipe_text("theirs"));
    EXPECT_THAT(names(), ElementsAre("theirs"));
  }
  EXPECT_THAT(names(), ElementsAre("local", "mine"));
}

// Points the link `link` at `target` as `ln -sfn` does: a new link renamed over the old.
void repoint(const fs::path& link, const fs::path& target) {
  const fs::path next = link.string() + ".next";
  fs::create_symlink(target, next);
  fs::rename(next, link);
}

TEST(RecipeCache, FollowsARecipeFolderThatIsALinkWhereverItLeads) {
  RecipeTree tree;
  tree.write("a/a1.toml", test_support::vllm_recipe_text("a1"));
  tree.write("b/b1.toml", test_support::vllm_recipe_text("b1"));
  fs::create_directories(tree.user_dir().parent_path());
  fs::create_directory_symlink(tree.root() / "a", tree.user_dir());
  EXPECT_THAT(names(), ElementsAre("a1"));
  EXPECT_TRUE(find_without_reading("a1"));

  repoint(tree.user_dir(), tree.root() / "b");
  EXPECT_FALSE(find_without_reading("a1"));
  EXPECT_THAT(names(), ElementsAre("b1"));
  tree.write("b/b2.toml", test_support::vllm_recipe_text("b2"));
  EXPECT_FALSE(find_without_reading("b2"));
  EXPECT_THAT(names(), ElementsAre("b1", "b2"));
  // The folder it led to before is no longer followed.
  tree.write("a/a2.toml", test_support::vllm_recipe_text("a2"));
  EXPECT_TRUE(find_without_reading("b1"));

  fs::remove(tree.user_dir());
  tree.user("c.toml", test_support::vllm_recipe_text("c"));
  EXPECT_FALSE(find_without_reading("c"));
  EXPECT_THAT(names(), ElementsAre("c"));
}

TEST(RecipeCache, FollowsARecipeFolderReplacedByAnotherOrRemoved) {
  RecipeTree tree;
  tree.user("a.toml", test_support::vllm_recipe_text("a"));
  RecipeCache kept;
  EXPECT_EQ(answers_of(*kept.current()).size(), 1u);

  // Each step leaves another folder at the same path, or none (the store makes the user's
  // folder again); a recipe written into it afterwards shows that the folder there now
  // is followed, not the one that was there before.
  const std::vector<std::pair<std::string, std::function<void()>>> replacements = {
      {"moved away and made again",
       [&] {
         fs::rename(tree.user_dir(), tree.root() / "old");
         fs::create_directory(tree.user_dir());
       }},
      {"removed and made again",
       [&] {
         fs::remove_all(tree.user_dir());
         fs::create_directory(tree.user_dir());
       }},
      {"another folder renamed over it",
       [&] {
         fs::remove_all(tree.user_dir());
         tree.write("next/n.toml", test_support::vllm_recipe_text("n"));
         fs::rename(tree.root() / "next", tree.user_dir());
       }},
      {"removed", [&] { fs::remove_all(tree.user_dir()); }},
  };
  for (const auto& [what, replace] : replacements) {
    replace();
    EXPECT_EQ(answers_of(*kept.current()), answers_of(*RecipeCache().current())) << what;
    tree.user("later.toml", test_support::vllm_recipe_text("later"));
    EXPECT_EQ(answers_of(*kept.current()), answers_of(*RecipeCache().current())) << what;
  }
}

TEST(RecipeCache, FollowsEveryLinkOfAChainToARecipeOrItsBase) {
  RecipeTree tree;
  tree.write("d2/real.toml", test_support::vllm_recipe_text("real"));
  tree.write("d2/other.toml", test_support::vllm_recipe_text("other"));
  tree.write("d3/base.toml", test_support::vllm_recipe_text("base-3"));
  tree.write("d4/base.toml", test_support::vllm_recipe_text("base-4"));
  // chain.toml -> d1/link.toml -> d2/real.toml
  fs::create_directories(tree.root() / "d1");
  fs::create_symlink(tree.root() / "d2" / "real.toml", tree.root() / "d1" / "link.toml");
  fs::create_directories(tree.user_dir());
  fs::create_symlink(tree.root() / "d1" / "link.toml", tree.user_dir() / "chain.toml");
  // A base named through a folder that is a link: bases -> d3.
  fs::create_directory_symlink(tree.root() / "d3", tree.root() / "bases");
  tree.user("child.toml",
            fmt::format("inherits = '{}'\n", (tree.root() / "bases" / "base.toml").string()));
  EXPECT_EQ(model_of("chain"), "real");
  EXPECT_EQ(model_of("child"), "base-3");

  repoint(tree.root() / "d1" / "link.toml", tree.root() / "d2" / "other.toml");
  EXPECT_FALSE(find_without_reading("chain"));
  EXPECT_EQ(model_of("chain"), "other");
  repoint(tree.root() / "bases", tree.root() / "d4");
  EXPECT_FALSE(find_without_reading("child"));
  EXPECT_EQ(model_of("child"), "base-4");
  // Edits are followed where the links lead now.
  tree.write("d4/base.toml", test_support::vllm_recipe_text("base-4b"));
  EXPECT_EQ(model_of("child"), "base-4b");
  tree.write("d2/other.toml", test_support::vllm_recipe_text("other-b"));
  EXPECT_EQ(model_of("chain"), "other-b");
}

TEST(RecipeCache, ReadingAfreshMendsAChangeThatNoNotificationTold) {
  RecipeTree tree;
  const fs::path file = tree.user("a.toml", test_support::vllm_recipe_text("m1"));
  EXPECT_EQ(model_of("a"), "m1");
  // Written in place through a second name in another folder: the change notification of
  // the recipe folder tells nothing of it.
  fs::create_hard_link(file, tree.root() / "elsewhere.toml");
  tree.write("elsewhere.toml", test_support::vllm_recipe_text("m2"));
  reread_all();
  EXPECT_EQ(model_of("a"), "m2");
  EXPECT_EQ((*find_without_reading("a"))->recipe->model, "m2");
}

TEST(RecipeCache, WarnsOfABrokenFileWhenItIsReadAndOnEveryListing) {
  RecipeTree tree;
  tree.user("good.toml", test_support::vllm_recipe_text("m"));
  const fs::path broken = tree.user("broken.toml", "backend = \n");
  LogCapture log;
  const auto skipped = [&] {
    return std::ranges::count_if(log.messages(), [&](const std::string& message) {
      return message.starts_with(fmt::format("Skipping {}: ", broken.string()));
    });
  };
  EXPECT_EQ(model_of("good"), "m");
  EXPECT_EQ(skipped(), 1);
  EXPECT_EQ(model_of("good"), "m");
  EXPECT_EQ(skipped(), 1);
  load_all();
  EXPECT_EQ(skipped(), 2);
  tree.user("broken.toml", "backend = \"nope\"\nmodel = \"m\"\n");
  EXPECT_EQ(model_of("good"), "m");
  EXPECT_EQ(skipped(), 3);
  EXPECT_THAT(log.messages().back(), ::testing::HasSubstr("unknown backend 'nope'"));
}

TEST(RecipeCache, ResolvesWithoutReadingOnlyWhileNothingChanged) {
  RecipeTree tree;
  tree.user("a.toml", test_support::vllm_recipe_text("m1"));
  EXPECT_FALSE(find_without_reading("a"));
  EXPECT_EQ(model_of("a"), "m1");
  const auto known = find_without_reading("a");
  ASSERT_TRUE(known);
  EXPECT_EQ((*known)->recipe->model, "m1");
  EXPECT_FALSE(find_without_reading("zzz")->has_value());

  tree.user("a.toml", test_support::vllm_recipe_text("m2"));
  EXPECT_FALSE(find_without_reading("a"));
  EXPECT_EQ(model_of("a"), "m2");
  EXPECT_EQ((*find_without_reading("a"))->recipe->model, "m2");
}

TEST(RecipeCache, AnswersWithoutReadingUntilTheListOfFoldersMayHaveChanged) {
  RecipeTree tree;
  tree.user("a.toml", test_support::vllm_recipe_text("user"));
  tree.user("b.toml", test_support::vllm_recipe_text("user-b"));
  const auto at_once = [] { return find_without_reading("a").has_value(); };
  EXPECT_EQ(model_of("a"), "user");
  EXPECT_TRUE(at_once());
  // Entries beside the folders that decide nothing: the working directory's, the
  // configuration directory's, and the root's, which holds the missing system directory.
  tree.write("work/notes.txt", "x");
  tree.write("config/other.toml", "x");
  tree.write("elsewhere.txt", "x");
  EXPECT_TRUE(at_once());

  // The system folder appears, its parent missing at the first look.
  tree.system("a.toml", test_support::vllm_recipe_text("system"));
  tree.system("s.toml", test_support::vllm_recipe_text("system-s"));
  EXPECT_FALSE(at_once());
  EXPECT_EQ(model_of("s"), "system-s");
  EXPECT_TRUE(at_once());
  // The working directory's folder appears.
  tree.work("w.toml", test_support::vllm_recipe_text("work"));
  EXPECT_FALSE(find_without_reading("w"));
  EXPECT_EQ(model_of("w"), "work");
  // The user folder is moved away (and made again, empty, by the next look).
  fs::rename(tree.user_dir(), tree.root() / "moved");
  EXPECT_FALSE(at_once());
  EXPECT_EQ(model_of("a"), "system");
  EXPECT_EQ(model_of("b"), "Recipe not found: b");
  {
    // Another working directory, without recipes.
    ScopedCwd cwd(tree.home());
    EXPECT_FALSE(find_without_reading("w"));
    EXPECT_EQ(model_of("w"), "Recipe not found: w");
    EXPECT_TRUE(find_without_reading("w"));
  }
  EXPECT_FALSE(find_without_reading("w"));
  EXPECT_EQ(model_of("w"), "work");
  {
    // Another system directory, from the environment.
    ScopedEnv system("TESMARI_SYSTEM_DIR", tree.root().string());
    EXPECT_FALSE(at_once());
    EXPECT_EQ(model_of("a"), "Recipe not found: a");
  }
  EXPECT_EQ(model_of("a"), "system");
}

TEST(RecipeCache, ALookAnswersForTheRequestsOfItsThreadThatArrivedBeforeIt) {
  RecipeTree tree;
  tree.user("a.toml", test_support::vllm_recipe_text("m1"));
  EXPECT_EQ(model_of("a"), "m1");
  // The model found at once for a request that arrived at `arrival`, "-" when the store
  // must read first.
  const auto model_for = [](Arrival arrival) -> std::string {
    const auto found = find_without_reading("a", arrival);
    return found ? (*found)->recipe->model : "-";
  };

  const Arrival before_edit = note_arrival();
  EXPECT_FALSE(looked_since(before_edit));
  EXPECT_EQ(model_for(before_edit), "m1");
  EXPECT_TRUE(looked_since(before_edit));
  tree.user("a.toml", test_support::vllm_recipe_text("m2"));
  // Its look came after it arrived: the edit may be newer than the request.
  EXPECT_EQ(model_for(before_edit), "m1");

  // A request that arrives after the edit is never answered by an older look.
  const Arrival after_edit = note_arrival();
  EXPECT_FALSE(looked_since(after_edit));
  EXPECT_EQ(model_for(after_edit), "-");
  EXPECT_EQ(model_of("a"), "m2");
  EXPECT_EQ(model_for(after_edit), "m2");

  // Another thread's look answers for none of this thread's requests.
  const Arrival later = note_arrival();
  std::thread([] { EXPECT_TRUE(find_without_reading("a")); }).join();
  EXPECT_FALSE(looked_since(later));
  EXPECT_EQ(model_for(later), "m2");
  // The environment, which any code of the process may change, is compared for each.
  ScopedEnv system("TESMARI_SYSTEM_DIR", tree.root().string());
  EXPECT_EQ(model_for(later), "-");
}

TEST(RecipeCache, ThreadsResolveWhileARecipeChanges) {
  RecipeTree tree;
  tree.user("a.toml", test_support::vllm_recipe_text("m1"));
  tree.user("b.toml", "inherits = \"a\"\n");
  std::atomic<bool> writing = true;
  std::atomic<int> wrong = 0;
  std::vector<std::jthread> readers;
  for (int thread = 0; thread < 4; ++thread) {
    readers.emplace_back([&, thread] {
      while (writing) {
        const std::string model = model_of(thread % 2 == 0 ? "a" : "b");
        if (model != "m1" && model != "m2") ++wrong;
      }
    });
  }
  // Replaced whole by a rename, as editors save, so a reader never meets half a file.
  for (int round = 0; round < 200; ++round) {
    const fs::path next =
        tree.user("a.toml.next", test_support::vllm_recipe_text(round % 2 == 0 ? "m2" : "m1"));
    fs::rename(next, tree.user_dir() / "a.toml");
  }
  writing = false;
  readers.clear();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(model_of("b"), "m1");
}

TEST(RecipeCache, AHugeQueryIsNeverLowerCasedYetMatchesAsBefore) {
  RecipeTree tree;
  tree.user("qwen.toml", test_support::vllm_recipe_text("org/Qwen3-8B.gguf"));
  const std::string huge(40 << 20, 'Q');
  const std::string not_found = model_of(huge);
  EXPECT_EQ(not_found,
            fmt::format("Recipe not found: {}… [{} bytes]", std::string(1024, 'Q'), huge.size()));
  // A long path whose last part is the model's file still finds it.
  EXPECT_EQ(model_of(std::string(4 << 20, 'x') + "/QWEN3-8B"), "org/Qwen3-8B.gguf");
  EXPECT_EQ(
      model_of(std::string(4 << 20, 'x') + "/" + std::string(100, 'q')),
      fmt::format("Recipe not found: {}… [{} bytes]", std::string(1024, 'x'), (4 << 20) + 101));
  // The partial stage still compares the lower-cased query.
  EXPECT_EQ(model_of("WEN3"), "org/Qwen3-8B.gguf");
}

}  // namespace
}  // namespace tesmari::engine::recipe_store
