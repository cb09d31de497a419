#pragma once
// The words of a Windows command line in UTF-8.

#include <string>
#include <vector>

namespace tesmari::platform {

// `command_line` split into words as the system splits a program's command line
// (CommandLineToArgvW), each converted to UTF-8; an unpaired surrogate is kept as WTF-8,
// so that such a word fails UTF-8 validation. Nothing when the system cannot split it.
std::vector<std::string> command_line_words(const wchar_t* command_line);

}  // namespace tesmari::platform
