/*
 * Checks parse_toml_recipe, which turns the text of a recipe file into a TomlRecipe or into an
 * error text. The successful cases look at the kinds and order of values, at the keys that share a
 * field and at keys that are ignored. The failing ones compare the report, either in full or, in
 * the parameterised suite, by its message through a matcher. Parsing alone demands no key: an
 * empty document gives a default TomlRecipe.
 */
#include "engine/recipe/toml_recipe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/toml_report_case.hpp"

namespace tesmari::engine::recipe {
namespace {

TEST(ParseTomlRecipe, ArgumentsKeepTheirKindAndDocumentOrder) {
  const auto recipe =
      parse_toml_recipe("backend = 'vllm'\n[args]\nz = 1\na = 2.0\nm = \"2\"\nb = true\n");
  ASSERT_TRUE(recipe) << recipe.error();
  // Copied into a vector of pairs so that the comparison depends on order: z has to come before a,
  // as in the document. The kinds count as well, so 2.0 stays a double and the quoted 2 a string.
  std::vector<std::pair<std::string, TomlValue>> args(recipe->args.begin(), recipe->args.end());
  EXPECT_EQ(args, (std::vector<std::pair<std::string, TomlValue>>{
                      {"z", std::int64_t{1}}, {"a", 2.0}, {"m", std::string("2")}, {"b", true}}));
  EXPECT_NE(recipe->args.at("z"), TomlValue{2.0});
}

// The value [1] starts at column 5 of the fourth line and is three characters long, hence three
// carets under it. The report points at the value and not at its key x.
TEST(ParseTomlRecipe, AnArrayArgumentIsReportedUnderTheValue) {
  EXPECT_EQ(parse_toml_recipe("backend = 'vllm'\nmodel = 'm'\n[args]\nx = [1]\n").error(),
            "TOML parse error at line 4, column 5\n"
            "  |\n"
            "4 | x = [1]\n"
            "  |     ^^^\n"
            "data did not match any variant of untagged enum TomlValue\n");
}

// The comparison covers the whole struct, so it also fails when a key lands in the wrong field or
// when args, which the document lacks, is not left at its default.
TEST(ParseTomlRecipe, ReadsEveryField) {
  const auto recipe = parse_toml_recipe(R"(
inherits = "base"
backend = "llama-cpp"
model = ""
runtime = "llama-cpp"
binary = "/opt/llama-server"
image = "img:1"
caps = ["vision", "video", "vision"]
prune-mm-count = -1
[env]
CUDA_VISIBLE_DEVICES = "0"
[env-prepend]
PATH = "/opt/bin"
)");
  ASSERT_TRUE(recipe) << recipe.error();
  TomlRecipe expected;
  expected.inherits = "base";
  expected.backend = "llama-cpp";
  expected.model = "";
  expected.runtime = "llama-cpp";
  expected.binary = "/opt/llama-server";
  expected.image = "img:1";
  expected.caps = {"vision", "video", "vision"};
  expected.env = {{"CUDA_VISIBLE_DEVICES", "0"}};
  expected.env_prepend = {{"PATH", "/opt/bin"}};
  // The document spells this key prune-mm-count. A negative number is kept as it is, without
  // clamping or an error.
  expected.prune_mm_after = -1;
  EXPECT_EQ(*recipe, expected);
}

// Keys match by exact spelling and case: Backend, prune_mm_count and env_prepend are all unknown
// here. Their values would be of the wrong type for the known keys, yet nothing is reported,
// because the value of an unknown key is not checked.
TEST(ParseTomlRecipe, SkipsUnknownKeysWhateverTheirValue) {
  const auto recipe = parse_toml_recipe(
      "name = 1\nBackend = 'vllm'\nprune_mm_count = 'x'\n[env_prepend]\nA = 1\n"
      "[other.deep.er]\nx = [1, {a = 2}]\n[[servers]]\nq = 1979-05-27\n");
  ASSERT_TRUE(recipe) << recipe.error();
  EXPECT_EQ(*recipe, TomlRecipe{});
  EXPECT_EQ(parse_toml_recipe("# nothing but a comment\n"), TomlRecipe{});
}

using test_support::ReportCase;

// Each ReportCase pairs a document with the message its report must carry, so a new failure needs
// only another entry in the list below.
class ParseTomlRecipeErrors : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ParseTomlRecipeErrors, FailsWithTheRecordMessage) {
  const auto recipe = parse_toml_recipe(GetParam().document);
  // Has to stop the test here, since error() may only be read when the parse failed.
  ASSERT_FALSE(recipe) << GetParam().document;
  EXPECT_THAT(recipe.error(), test_support::IsPlacedReportOf(GetParam().message));
}

// In an array the faulty element is named, not the array: caps = ['vision', 1] complains of the
// integer 1. A dotted key x.y and a table [args.sub] both put a table inside args, so they fail
// with the same message as an inline table.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseTomlRecipeErrors,
    ::testing::Values(
        ReportCase{"[env]\nCUDA_VISIBLE_DEVICES = 0",
                   "invalid type: integer `0`, expected a string"},
        ReportCase{"[env-prepend]\nPATH = ['a']", "invalid type: sequence, expected a string"},
        ReportCase{"env = 'x'", "invalid type: string \"x\", expected a map"},
        ReportCase{"caps = 'vision'", "invalid type: string \"vision\", expected a sequence"},
        ReportCase{"caps = ['vision', 1]", "invalid type: integer `1`, expected a string"},
        ReportCase{"model = 5", "invalid type: integer `5`, expected a string"},
        ReportCase{"prune_mm_after = 2.5", "invalid type: floating point `2.5`, expected i64"},
        ReportCase{"prune-mm-after = '3'", "invalid type: string \"3\", expected i64"},
        ReportCase{"args = [1]", "invalid type: sequence, expected a map"},
        ReportCase{"[args]\nx = { a = 1 }",
                   "data did not match any variant of untagged enum TomlValue"},
        ReportCase{"[args]\nx = 1979-05-27",
                   "data did not match any variant of untagged enum TomlValue"},
        ReportCase{"[args]\nx.y = 1", "data did not match any variant of untagged enum TomlValue"},
        ReportCase{"[args.sub]\nx = 1",
                   "data did not match any variant of untagged enum TomlValue"},
        // The first fault in the document, not in key order.
        ReportCase{"[env]\nA = 1\n[args]\nx = [1]", "invalid type: integer `1`, expected a string"},
        ReportCase{"model = 5\nbackend = 6", "invalid type: integer `5`, expected a string"}));

// All five spellings fill prune_mm_after, so two of them in one document count as a repeated
// field.
TEST(ParseTomlRecipe, ThePruneLimitHasOneFieldForFiveKeys) {
  for (const char* key : {"prune_mm_after", "prune-mm-after", "prune-mm-count",
                          "prune-images-and-videos-after", "prune_images_and_videos_after"}) {
    EXPECT_EQ(parse_toml_recipe(std::string(key) + " = 3")->prune_mm_after, 3) << key;
  }
  // To TOML these are two different keys, so the document itself is valid. The clash shows only
  // when both reach the same field, and its report has no position.
  EXPECT_EQ(parse_toml_recipe("prune-mm-after = 1\nprune_mm_after = 2\n").error(),
            "duplicate field `prune_mm_after`\n");
  // The same key twice is already invalid TOML, so this report does carry a position, the second
  // line.
  const auto twice = parse_toml_recipe("prune_mm_after = 1\nprune_mm_after = 2\n");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("TOML parse error at line 2, column ")) << twice.error();
}

TEST(ParseTomlRecipe, FloatArgumentsKeepSpecialValues) {
  const auto recipe = parse_toml_recipe("[args]\na = inf\nb = -0.0\nc = 0x1F\n");
  ASSERT_TRUE(recipe) << recipe.error();
  // std::get throws if another alternative is held, so this also proves that inf was stored as a
  // double.
  EXPECT_TRUE(std::isinf(std::get<double>(recipe->args.at("a"))));
  // -0.0 compares equal to 0.0, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(std::get<double>(recipe->args.at("b"))));
  // Hexadecimal 1F is 1 * 16 + 15 = 31, and it stays an integer.
  EXPECT_EQ(recipe->args.at("c"), TomlValue{std::int64_t{31}});
}

}  // namespace
}  // namespace tesmari::engine::recipe
