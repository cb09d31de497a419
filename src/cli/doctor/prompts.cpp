#include "cli/doctor/prompts.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tesmari::cli::doctor {
namespace {

// An unsigned decimal number with an optional leading "+"; nothing for anything else,
// overflow included.
std::optional<std::uint64_t> menu_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The trimmed answer; nothing at the end of the input.
std::optional<std::string> read_answer(Console& console) {
  const auto line = console.read_line();
  if (!line) return std::nullopt;
  return std::string(util::trim_white_space(*line));
}

}  // namespace

std::size_t prompt_choice(Console& console, const std::vector<std::string_view>& items) {
  std::string menu = "\n";
  for (std::size_t i = 0; i < items.size(); ++i) menu += fmt::format("  {}) {}\n", i + 1, items[i]);
  console.write_out(menu + "\n");
  const std::size_t last = items.size() - 1;
  while (true) {
    console.write_out(fmt::format("Choice [1-{}]: ", items.size()));
    const auto answer = read_answer(console);
    if (!answer || answer->empty()) return last;
    const auto number = menu_number(*answer);
    if (number && *number >= 1 && *number <= items.size()) return *number - 1;
    console.write_out("  Invalid choice.\n");
  }
}

std::optional<std::string> prompt_path(Console& console) {
  console.write_out("Path to vllm binary: ");
  auto answer = read_answer(console);
  if (!answer || answer->empty()) return std::nullopt;
  return answer;
}

}  // namespace tesmari::cli::doctor
