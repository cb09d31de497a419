#pragma once
// Follows a Windows batch file (.bat, .cmd) by cmd.exe's rules, without running anything,
// up to the first command that starts a known back-end server (server_command):
// - lines continue after a "^" at their end, and a "( … )" block over several lines is
//   one command; "REM" and "::" lines are comments, ":label" lines labels;
// - "%NAME%" (and "%NAME:~s,n%", "%NAME:a=b%"), "%%", and "!NAME!" once
//   "setlocal enabledelayedexpansion" is on, expand as cmd expands them: a variable the
//   file never sets stays as written, as do "%1", "%*" and "%~dp0";
// - commands end at "&", "&&", "||" and "|" outside double quotes and unless a "^"
//   escapes them; "@" in front of a command and redirections are dropped;
// - "set NAME=value", "set "NAME=value"", "set /a", "setlocal"/"endlocal", "if" (decided
//   from the file's own values: "A==B", "EQU", "defined"; else named, with its else
//   branch followed), "goto" (followed), "call", "start ["title"] …" in front of a
//   program, "exit";
// - a program's arguments are split as Windows programs split them (windows_argv).
// Every variable the file sets is in the server's environment, as cmd passes it on, but
// MODEL, IMAGE, RUNTIME and CAPS: those give the recipe its own fields.

#include <string_view>

#include "engine/recipe/script_server.hpp"

namespace tesmari::engine::recipe {

ScriptRun run_batch_script(std::string_view text);

}  // namespace tesmari::engine::recipe
