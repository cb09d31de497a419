/*
 * Checks that windows_argv splits a command line by the quoting rules of the C runtime on Windows,
 * where backslashes are ordinary unless a double quote follows them.
 */
#include "engine/recipe/windows_argv.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

// In a\\"b c" the pair before the quote becomes one backslash and the quote opens; in a\"b the
// quote is literal. A doubled quote inside quotes gives one quote, and "" alone gives an empty
// argument.
TEST(WindowsArgv, SplitsAsTheCRuntimeDoes) {
  using Words = std::vector<std::string>;
  const std::pair<std::string_view, Words> cases[] = {
      {R"(llama-server.exe -m C:\models\q.gguf -c 8192)",
       {"llama-server.exe", "-m", R"(C:\models\q.gguf)", "-c", "8192"}},
      {R"("C:\Program Files\llama\llama-server.exe" -m "C:\My Models\q.gguf")",
       {R"(C:\Program Files\llama\llama-server.exe)", "-m", R"(C:\My Models\q.gguf)"}},
      {R"(a\\"b c" d)", {R"(a\b c)", "d"}},
      {R"(a\"b "c""d" "")", {R"(a"b)", R"(c"d)", ""}},
      {"  a\t b  ", {"a", "b"}},
  };
  for (const auto& [line, words] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(windows_argv(line), words);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
