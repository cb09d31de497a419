/*
 * Checks which model texts parse_model_ref takes as Hub repositories of the form owner/name and
 * which it refuses as local paths or malformed ids. The answer depends on the disk as well as on
 * the text, so each test runs in a temporary working folder of its own.
 */
#include "hf/models/model_ref.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::hf::models {
namespace {

using test_support::ScopedCwd;
using test_support::TempDir;

class ParseModelRefTest : public ::testing::Test {
 protected:
  // An empty working folder keeps stray files from turning a valid id into a local path. It is
  // declared before cwd_, which needs its path.
  TempDir work_;
  ScopedCwd cwd_{work_.path()};
};

TEST_F(ParseModelRefTest, NamesHubRepositories) {
  // Outer whitespace and the hf.co/ prefix are dropped, and the text is cut at the first colon, so
  // "org/name:tag:more" gives "org/name". The check for weight file endings is case-sensitive:
  // "org/x.GGUF" passes while ".gguf" is refused below. Letters outside ASCII are allowed.
  const std::pair<const char*, const char*> cases[] = {
      {"meta-llama/Llama-3.1-8B-Instruct", "meta-llama/Llama-3.1-8B-Instruct"},
      {" \t meta-llama/Llama-3.1-8B-Instruct\n", "meta-llama/Llama-3.1-8B-Instruct"},
      {"hf.co/org/name:Q4_K_M", "org/name"},
      {"org/name:tag:more", "org/name"},
      {"org/x.GGUF", "org/x.GGUF"},
      {"org_1/na.me-2", "org_1/na.me-2"},
      {"\xC3\xA9quipe/mod\xC3\xA8le", "\xC3\xA9quipe/mod\xC3\xA8le"},  // équipe/modèle
  };
  for (const auto& [model, id] : cases) {
    const auto ref = parse_model_ref(model);
    ASSERT_TRUE(ref) << model;
    EXPECT_EQ(ref->id, id);
  }
}

TEST_F(ParseModelRefTest, RefusesLocalPathsAndMalformedIds) {
  // The id is judged after the prefix and tag are gone: "hf.co/name" has only one part left,
  // "hf.co/org/..:tag" ends in "..", and ":org/name" is empty.
  for (const char* model : {"",
                            "  ",
                            "./models/x",
                            "/opt/m",
                            "~/m",
                            "\\\\share\\m",
                            "C:\\m\\x",
                            "org\\name",
                            "org/name/extra",
                            "org//name",
                            "org/",
                            "/name",
                            "name",
                            "hf.co/name",
                            "org/model.gguf",
                            "org/x.safetensors",
                            "org/x.bin",
                            "org/x.oskrel",
                            "org/x.pt",
                            "org/x.pth",
                            "org/x.onnx",
                            "org/na me",
                            "org/na+me",
                            "org/..",
                            "../name",
                            "org/.",
                            "./x",
                            "hf.co/../x",
                            "hf.co/org/..:tag",
                            ":org/name"}) {
    EXPECT_FALSE(parse_model_ref(model)) << model;
  }
}

TEST_F(ParseModelRefTest, RefusesATextThatExistsOnDisk) {
  work_.make_dir("org/name");
  EXPECT_FALSE(parse_model_ref("org/name"));
  // The text is looked up on disk as given, with its prefix, since "org/file" itself does not
  // exist here.
  work_.write("hf.co/org/file", "");
  EXPECT_FALSE(parse_model_ref("hf.co/org/file"));
  // The folder org exists, but only the whole text counts.
  EXPECT_TRUE(parse_model_ref("org/other"));
}

}  // namespace
}  // namespace tesmari::hf::models
