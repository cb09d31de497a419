#pragma once
// Windows command lines as text. A program started with CreateProcess gets one command
// line and splits it itself (the C runtime's rules); a batch file is run by cmd.exe, which
// first expands %NAME% anywhere in the line and treats & | < > ^ ( ) as its own outside
// double quotes. These functions build lines that both read back as the arguments given.
// They work on UTF-8 text, in which every character they look at is ASCII, so they are
// built and tested on every system; the Windows process layer widens their result.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tesmari::platform {

// `arg` as one argument that the C runtime reads back unchanged: as it is when it is not
// empty and has no blank, tab, line break or double quote; otherwise in double quotes,
// with a backslash before each quote of its own and the backslashes before a quote or the
// closing quote doubled.
std::string quote_argument(std::string_view arg);

// Whether Windows runs `program` through cmd.exe: its file name ends in ".bat" or ".cmd",
// in any case, once the dots and blanks that Windows drops from the end of a name are
// dropped.
bool is_batch_file(std::string_view program);

// The command for cmd.exe's "/c" that runs the batch file `batch` with `args`, each
// reaching the batch file as one double-quoted parameter and a program that the batch
// file hands its parameters to (%*) as the text given. In the line every character but
// the quotes lies between double quotes, where cmd gives & | < > ^ ( ) no meaning, and so
// it stays when the batch file parses %* again; a double quote of the text is doubled
// (the quotes stay balanced for cmd, and the C runtime reads a doubled quote inside
// quotes as one). Needs cmd's command extensions on (/e:ON) and delayed expansion off
// (/v:OFF), and the leading and trailing quote are removed by cmd (/s). A %, which cmd
// expands even between quotes, a NUL, a carriage return or a line feed (cmd ends its
// command at a line end) cannot be carried: the error then names the text that holds it.
std::expected<std::string, std::string> batch_command(std::string_view batch,
                                                      std::span<const std::string> args);

}  // namespace tesmari::platform
