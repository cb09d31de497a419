#pragma once
// Scans of the program's own sources for forms that compile on every system but misbehave
// on one of them, so that a form once removed from src/ does not come back unnoticed.

#include <filesystem>
#include <functional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::test_support {

struct SourceRule {
  std::string_view what;  // the form, and what to use instead
  std::regex pattern;
};

// A line that a rule would take for the form it forbids, though it is not.
struct AllowedLine {
  std::string_view file;  // relative to src/, with forward slashes
  std::string_view fragment;
};

// The rules that the code of `line` (its text before a "//" comment) breaks.
std::vector<std::string_view> broken_rules(std::string_view line,
                                           const std::vector<SourceRule>& rules);

// "file:number: what" with the line, for every line of the .cpp and .hpp files under
// src/ that breaks a rule, but for lines allowed and files for which `skipped` holds
// (given the path relative to src/).
std::vector<std::string> scan_sources(
    const std::vector<SourceRule>& rules, std::span<const AllowedLine> allowed,
    const std::function<bool(const std::filesystem::path&)>& skipped);

}  // namespace tesmari::test_support
