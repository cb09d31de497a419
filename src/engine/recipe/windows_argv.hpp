#pragma once
// The arguments a Windows program gets from its command line, as the C runtime splits it
// (CommandLineToArgvW's rules): blanks separate arguments outside double quotes; a double
// quote opens or closes quoting and is dropped; 2n backslashes before a double quote give
// n backslashes, 2n+1 give n and a literal double quote; other backslashes are
// characters ("C:\models\a.gguf" stays one word); "" inside quotes is a double quote.

#include <string>
#include <string_view>
#include <vector>

namespace tesmari::engine::recipe {

std::vector<std::string> windows_argv(std::string_view command_line);

}  // namespace tesmari::engine::recipe
