#include "util/log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace tesmari::log {
namespace {

// Verbosity grows from ERROR (0) to TRACE (4).
int verbosity(Level level) noexcept { return 4 - static_cast<int>(level); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int> parse_level(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "off") return -1;
  if (lower == "error") return 0;
  if (lower == "warn") return 1;
  if (lower == "info") return 2;
  if (lower == "debug") return 3;
  if (lower == "trace") return 4;
  return std::nullopt;
}

bool valid_target(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view part = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (part.empty()) continue;

    const auto eq = part.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view target = trim(part.substr(0, eq));
      const auto level = parse_level(trim(part.substr(eq + 1)));
      if (!valid_target(target) || !level) return std::nullopt;
      filter.directives_.push_back({std::string(target), *level});
    } else if (const auto level = parse_level(part)) {
      filter.directives_.push_back({std::string(), *level});
    } else if (valid_target(part)) {
      filter.directives_.push_back({std::string(part), 4});
    } else {
      return std::nullopt;
    }
  }
  if (filter.directives_.empty()) return std::nullopt;
  // Longest target first; among equal targets the later directive wins.
  std::ranges::reverse(filter.directives_);
  std::ranges::stable_sort(filter.directives_, [](const Directive& a, const Directive& b) {
    return a.target.size() > b.target.size();
  });
  return filter;
}

LogFilter LogFilter::default_filter() { return *parse("tesmari=info"); }

LogFilter LogFilter::from_env_value(const char* value) {
  if (value == nullptr) return default_filter();
  if (auto parsed = parse(value)) return *std::move(parsed);
  return default_filter();
}

bool LogFilter::enabled(Level level, std::string_view target) const noexcept {
  for (const Directive& d : directives_) {
    if (target.starts_with(d.target)) return verbosity(level) <= d.max_verbosity;
  }
  return false;
}

}  // namespace tesmari::log
