#pragma once
// The simple commands of one launch-script line, as far as the importer needs them to
// find the command that starts a server.

#include <span>
#include <string>
#include <vector>

#include "engine/recipe/shell_words.hpp"

namespace tesmari::engine::recipe {

// The words of each simple command of a line, in order. Commands end at the control
// operators "&", "&&", "|", "||", ";", ";;" and "|&" written outside quotes as words of
// their own, and after an unquoted word that ends in ";" (which is dropped). Each
// command loses its redirections: a word that begins, outside quotes, with an optional
// file number and ">", ">>", ">|", ">&", "<", "<<", "<<<", "<&", "<>", "&>" or "&>>"
// ("2>&1", ">log", ">\"$LOG\""), and the word after such an operator written alone
// ("> log"). Left out entirely are the commands that only name a program without
// starting it, whose first word (after "if", "then", "elif", "else", "while", "until",
// "do" and "!") is one of echo, printf, test, "[", "[[", which, type, hash, kill, pkill,
// pgrep, killall or grep: `echo "starting llama-server"` or `pkill -f llama-server` is
// no server line.
std::vector<std::vector<std::string>> simple_commands(std::span<const ShellWord> words);

}  // namespace tesmari::engine::recipe
