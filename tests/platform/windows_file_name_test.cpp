/*
 * Checks windows_file_name_refusal with a table of refused names and their exact messages, then
 * with near misses that must pass, for which it returns no value.
 */
#include "platform/windows_file_name.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tesmari::platform {
namespace {

// The device check looks at the part before the first dot, without regard to case and without
// trailing spaces: "aux.tar.gz" is refused for "aux", "prn .txt" for "prn". The message quotes
// that part in the case it was given. The bytes C2 B9 are a superscript one in UTF-8, which counts
// as a port digit.
TEST(WindowsFileName, RefusesWhatNtfsTakesForAStreamOrADevice) {
  const struct {
    std::string_view name;
    std::string_view refusal;
  } refused[] = {
      {"qwen3:8b", "a file name on Windows cannot hold ':'"},
      {"a<b", "a file name on Windows cannot hold '<'"},
      {"a>b", "a file name on Windows cannot hold '>'"},
      {"say \"hi\"", "a file name on Windows cannot hold '\"'"},
      {"a|b", "a file name on Windows cannot hold '|'"},
      {"what?", "a file name on Windows cannot hold '?'"},
      {"*", "a file name on Windows cannot hold '*'"},
      {"x.", "a file name on Windows cannot end in a dot"},
      {"...", "a file name on Windows cannot end in a dot"},
      {"x ", "a file name on Windows cannot end in a space"},
      {"CON", "\"CON\" is a device name on Windows"},
      {"con", "\"con\" is a device name on Windows"},
      {"Nul.toml", "\"Nul\" is a device name on Windows"},
      {"aux.tar.gz", "\"aux\" is a device name on Windows"},
      {"prn .txt", "\"prn\" is a device name on Windows"},
      {"COM1", "\"COM1\" is a device name on Windows"},
      {"lpt9.x", "\"lpt9\" is a device name on Windows"},
      {"COM\xC2\xB9", "\"COM\xC2\xB9\" is a device name on Windows"},
      // The console's buffers, which open the console instead of a file.
      {"CONIN$", "\"CONIN$\" is a device name on Windows"},
      {"conout$.toml", "\"conout$\" is a device name on Windows"},
  };
  for (const auto& c : refused) {
    // A name wrongly accepted shows up as "accepted" in the failure instead of throwing on an
    // empty optional.
    EXPECT_EQ(windows_file_name_refusal(c.name).value_or("accepted"), c.refusal) << c.name;
  }
  // Each name differs slightly from a refused one: COM10 has a digit too many, " lead" has its
  // space in front.
  for (std::string_view name :
       {"qwen3-8b", "COM0", "COM10", "LPT", "console", "nullable.toml", "xcon", ".hidden", "a.b",
        " lead", "名前", "CO M1", "CONIN", "CONOUT$1", "$CONIN$"}) {
    EXPECT_EQ(windows_file_name_refusal(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace tesmari::platform
