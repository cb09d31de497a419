/*
 * Checks which program and arguments a runtime name resolves to. The fixture builds a fake home,
 * root and program directory under one temporary directory and passes them as DiscoveryPlaces, so
 * candidates are looked up there and not on the real machine. Table cases cover the built-in
 * candidates; the later tests change config_, places_ or PATH between calls to check which source
 * wins. Files must exist before resolve() runs, since the outcome depends on what is on disk.
 */
#include "config/runtime.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::config {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedCwd;
using test_support::ScopedEnv;
using test_support::TempDir;

// Places under a temporary directory. Paths in cases are written "H:rel" (home),
// "R:/abs" (root), "P:rel" (program directory); a trailing "/" makes a directory, and
// text without a prefix is a bare program name.
class RuntimeDiscoveryTest : public ::testing::Test {
 protected:
  // The program directory lies two levels down so that "P:../../x" still lands inside the
  // temporary directory.
  RuntimeDiscoveryTest() {
    places_.home = dir_.make_dir("home");
    places_.root = dir_.make_dir("root");
    places_.program_dir = dir_.make_dir("install/bin");
  }

  // Turns the short notation into a real path: "R:/opt/x" becomes root/opt/x. The leading slash is
  // dropped first, because joining an absolute path would discard places_.root. The min() keeps
  // substr from throwing on text shorter than two characters. "H:" and "P:" dereference their
  // optional place, so "H:" must not be used once a test has reset places_.home.
  std::string expand(std::string_view text) const {
    const std::string_view rest = text.substr(std::min<std::size_t>(2, text.size()));
    if (text.starts_with("H:")) return (*places_.home / rest).string();
    if (text.starts_with("R:")) return (places_.root / fs::path(rest).relative_path()).string();
    if (text.starts_with("P:")) return (*places_.program_dir / rest).string();
    return std::string(text);
  }

  // Files get execute permission because a program candidate has to be executable to count; tests
  // that need one without it call dir_.write directly.
  void create(std::string_view spec) const {
    const fs::path path = expand(spec);
    if (spec.ends_with('/')) {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      dir_.write(path, "#!/bin/sh\n");
      fs::permissions(path, fs::perms::owner_all);
    }
  }

  std::optional<RuntimeConfig> resolve(std::string_view name) const {
    return resolve_runtime_in(config_, name, places_);
  }

  TempDir dir_;
  DiscoveryPlaces places_;
  DaemonConfig config_;
};

// One row of the table: the files to create, then the expected result. Both `program` and `args`
// go through expand(), so bare names such as "python" stay as they are.
struct DiscoveryCase {
  const char* name;
  std::vector<const char*> files;
  std::optional<const char*> program;  // nothing: the name does not resolve
  std::vector<const char*> args = {};
  // GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case by
  // its runtime name and files.
  friend void PrintTo(const DiscoveryCase& c, std::ostream* os) {
    *os << c.name;
    for (const char* file : c.files) *os << ' ' << file;
  }
};

class BuiltInDiscovery : public RuntimeDiscoveryTest,
                         public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(BuiltInDiscovery, FindsTheFirstCandidateInOrder) {
  const DiscoveryCase& c = GetParam();
  for (const char* file : c.files) create(file);
  const auto runtime = resolve(c.name);
  // No expected program means the name must not resolve, so there is nothing further to compare.
  if (!c.program) {
    EXPECT_FALSE(runtime) << runtime->path;
    return;
  }
  ASSERT_TRUE(runtime);
  std::vector<std::string> args;
  for (const char* arg : c.args) args.push_back(expand(arg));
  // Paths are compared as text, so a candidate reached through `..` must come back with the `..`
  // still in it.
  EXPECT_EQ(*runtime, (RuntimeConfig{expand(*c.program), args}));
}

// Rows with two files show the order: for lms, `.lmstudio/bin` under home beats `/usr/local/bin`,
// which beats `/opt/homebrew/bin`. A directory at a candidate's path is passed over, as in the row
// with "H:.lmstudio/bin/lms/". With no files, a known name falls back to a bare program name.
// Names are case-sensitive ("VLLM" gives nothing), and openvino gives nothing here even with its
// script present, since it has a resolver of its own. For the exllama family a script beats a
// program, and the interpreter is "python" unless a venv supplies one.
INSTANTIATE_TEST_SUITE_P(
    Candidates, BuiltInDiscovery,
    ::testing::Values(
        DiscoveryCase{"VLLM", {}, std::nullopt}, DiscoveryCase{"sglang", {}, std::nullopt},
        DiscoveryCase{"openvino", {"P:npu-server.py"}, std::nullopt},
        DiscoveryCase{"vllm", {}, "vllm"}, DiscoveryCase{"llama-cpp", {}, "llama-server"},
        DiscoveryCase{"lms", {}, "lms"},
        DiscoveryCase{
            "lms", {"H:.lmstudio/bin/lms", "R:/usr/local/bin/lms"}, "H:.lmstudio/bin/lms"},
        DiscoveryCase{"lms", {"H:.lmstudio/bin/lms/", "H:.local/bin/lms"}, "H:.local/bin/lms"},
        DiscoveryCase{
            "lms", {"R:/opt/homebrew/bin/lms", "R:/usr/local/bin/lms"}, "R:/usr/local/bin/lms"},
        DiscoveryCase{"ollama", {}, "ollama"},
        DiscoveryCase{"ollama",
                      {"H:.local/bin/ollama", "R:/opt/homebrew/bin/ollama"},
                      "R:/opt/homebrew/bin/ollama"},
        DiscoveryCase{"ollama", {"H:bin/ollama", "H:.local/bin/ollama"}, "H:.local/bin/ollama"},
        DiscoveryCase{"mlx-vlm", {}, "mlx_vlm.server"},
        DiscoveryCase{"mlx-vlm",
                      {"H:.venvs/mlx-vlm/bin/mlx_vlm.server"},
                      "H:.venvs/mlx-vlm/bin/mlx_vlm.server"},
        DiscoveryCase{"unsloth-studio", {}, "unsloth"},
        DiscoveryCase{"unsloth-studio",
                      {"H:.local/bin/unsloth", "H:.unsloth/studio/bin/unsloth"},
                      "H:.unsloth/studio/bin/unsloth"},
        DiscoveryCase{"velquarin", {}, "vq"},
        DiscoveryCase{"velquarin", {"H:bin/vq", "H:.local/bin/vq/"}, "H:bin/vq"},
        // The exllama family: a launcher script with an interpreter, else a program.
        DiscoveryCase{"tabbyapi", {}, "tabbyAPI"},
        DiscoveryCase{"exllama",
                      {"H:backends/exllama/server.py"},
                      "python",
                      {"H:backends/exllama/server.py"}},
        DiscoveryCase{"exllamav3",
                      {"H:backends/exllama/server.py", "H:exllamav3/venv/bin/python",
                       "H:exllama/venv/bin/python"},
                      "H:exllama/venv/bin/python",
                      {"H:backends/exllama/server.py"}},
        DiscoveryCase{
            "tabby",
            {"H:.local/bin/exllama-server.py", "P:lib/exllama-server.py", "R:/usr/local/bin/tabby"},
            "python",
            {"P:lib/exllama-server.py"}},
        DiscoveryCase{
            "exllamav2", {"P:../../exllama-server.py"}, "python", {"P:../../exllama-server.py"}},
        DiscoveryCase{"tabbyapi",
                      {"H:tabbyAPI/start.sh", "R:/opt/homebrew/bin/tabby"},
                      "R:/opt/homebrew/bin/tabby"},
        DiscoveryCase{
            "exllamav2", {"H:bin/tabby", "H:.local/bin/exllama"}, "H:.local/bin/exllama"}));

// None of these paths exist, so the results show that configured programs are taken without a look
// at the disk.
TEST_F(RuntimeDiscoveryTest, ConfiguredRuntimesWinUntested) {
  config_.vllm_path = "/opt/vllm/bin/vllm";
  config_.llama_server_path = "/opt/llama/llama-server";
  EXPECT_EQ(resolve("vllm"), (RuntimeConfig{"/opt/vllm/bin/vllm", {}}));
  EXPECT_EQ(resolve("llama-cpp"), (RuntimeConfig{"/opt/llama/llama-server", {}}));

  // A `runtimes` entry beats the dedicated path: vllm_path is still set here but no longer used.
  // It also makes sglang resolve, which has no built-in candidate.
  config_.runtimes["vllm"] = {"/nowhere/vllm", {"serve"}};
  config_.runtimes["sglang"] = {"python", {"-m", "sglang.launch_server"}};
  config_.runtimes["lms"] = {"/my/lms", {}};
  // An existing first candidate, to show that the configured entry still wins.
  create("H:.lmstudio/bin/lms");
  EXPECT_EQ(resolve("vllm"), (RuntimeConfig{"/nowhere/vllm", {"serve"}}));
  EXPECT_EQ(resolve("sglang"), (RuntimeConfig{"python", {"-m", "sglang.launch_server"}}));
  EXPECT_EQ(resolve("lms"), (RuntimeConfig{"/my/lms", {}}));
}

// Without a home even the candidate under the root is ignored and the bare name comes back. The
// exllama script search in the next test does go on without one.
TEST_F(RuntimeDiscoveryTest, LmsWithoutAHomeTestsNoCandidate) {
  create("R:/usr/local/bin/lms");
  places_.home.reset();
  EXPECT_EQ(resolve("lms"), (RuntimeConfig{"lms", {}}));
}

TEST_F(RuntimeDiscoveryTest, ExllamaScriptWithoutAHomeRunsUnderPython) {
  create("R:/usr/local/lib/tesmari/exllama-server.py");
  places_.home.reset();
  EXPECT_EQ(resolve("exllama"),
            (RuntimeConfig{"python", {expand("R:/usr/local/lib/tesmari/exllama-server.py")}}));
}

TEST_F(RuntimeDiscoveryTest, OpenVinoTriesItsTablesThenALauncherScript) {
  // Captures by reference, so each call sees the files and table entries added since the last one.
  const auto resolve_openvino = [&] { return resolve_openvino_runtime_in(config_, places_); };
  EXPECT_FALSE(resolve_openvino());
  create("P:../../npu-server.py");
  create("P:../lib/tesmari/npu-server.py");
  // Both scripts exist now; the one in `../lib/tesmari` comes before the one two levels up.
  EXPECT_EQ(resolve_openvino(),
            (RuntimeConfig{"python", {expand("P:../lib/tesmari/npu-server.py")}}));
  config_.runtimes["npu"] = {"npu-server", {}};
  EXPECT_EQ(resolve_openvino(), (RuntimeConfig{"npu-server", {}}));
  // The "npu" entry is still there, so this shows that "openvino" is looked up first.
  config_.runtimes["openvino"] = {"ovms", {}};
  EXPECT_EQ(resolve_openvino(), (RuntimeConfig{"ovms", {}}));
}

// The outer loop is over names and the inner one over PATH directories. START-DUNEL.bat in `first`
// is not executable and is skipped, yet the copy in `last` still beats START-DUNEL in `first`.
// Only when that copy is removed does the second name get its turn.
TEST_F(RuntimeDiscoveryTest, DunelSearchesThePathNameByName) {
  create("H:first/dunel.bat");
  create("H:first/START-DUNEL");
  create("H:last/START-DUNEL.bat");
  dir_.write("home/first/START-DUNEL.bat", "not executable");
  ScopedEnv path("PATH", expand("H:first") + ":" + expand("H:last"));
  EXPECT_EQ(resolve("dunel"), (RuntimeConfig{expand("H:last/START-DUNEL.bat"), {}}));
  fs::remove(expand("H:last/START-DUNEL.bat"));
  EXPECT_EQ(resolve("dunel"), (RuntimeConfig{expand("H:first/START-DUNEL"), {}}));
  ScopedEnv no_path("PATH", std::nullopt);
  // With no PATH to search, the first name is returned bare.
  EXPECT_EQ(resolve("dunel"), (RuntimeConfig{"START-DUNEL.bat", {}}));
  EXPECT_EQ(resolve("tavolune"), (RuntimeConfig{"oskrel-serve", {}}));
}

TEST_F(RuntimeDiscoveryTest, OskrelFallsBackToTheTavoluneProgram) {
  create("H:bin/tavolune");
  ScopedEnv path("PATH", expand("H:bin"));
  // The preferred program is not on PATH, so the second name is taken with its full path.
  EXPECT_EQ(resolve("oskrel"), (RuntimeConfig{expand("H:bin/tavolune"), {}}));
}

TEST(FindInPath, AnEmptyEntryMeansTheWorkingDirectory) {
  TempDir dir;
  dir.write("tool", "#!/bin/sh\n");
  fs::permissions(dir / "tool", fs::perms::owner_all);
  // Declared after `dir`, so it is destroyed first and the working directory is left before the
  // temporary directory goes.
  ScopedCwd cwd(dir.path());
  // The trailing colon makes the second entry empty. The match comes back as the relative path
  // "tool", not joined to the working directory.
  ScopedEnv path("PATH", "/nonexistent:");
  EXPECT_EQ(find_in_path("tool"), fs::path("tool"));
  EXPECT_FALSE(find_in_path("other"));
}

}  // namespace
}  // namespace tesmari::config
