/*
 * Keeps the spans of unresolved references in step with the text while texts are joined and cut.
 * Spans are byte ranges, so each operation that moves text must shift or clip them too.
 */
#include "engine/recipe/shell_text.hpp"

#include <algorithm>

namespace tesmari::engine::recipe {

ShellText ShellText::unknown(std::string_view as_written) {
  ShellText text{std::string(as_written)};
  // An empty span would make known() false with no reference to name, so none is added.
  if (!as_written.empty()) text.unknowns.push_back({0, as_written.size()});
  return text;
}

void ShellText::append(const ShellText& other) {
  // Taken before the text grows. Appending "$P" with span {0, 2} to "a=" gives span {2, 2}.
  const std::size_t shift = text.size();
  text.append(other.text);
  for (const Span& span : other.unknowns) unknowns.push_back({span.begin + shift, span.size});
}

ShellText ShellText::slice(std::size_t begin, std::size_t size) const {
  begin = std::min(begin, text.size());
  // Clamped after begin, so the subtraction cannot wrap and an oversized size means up to the end.
  size = std::min(size, text.size() - begin);
  ShellText part{text.substr(begin, size)};
  for (const Span& span : unknowns) {
    // Keeps the overlap, counted from the slice's start. In "a=$PORT/x" the span is {2, 5};
    // slice(4, 4) gives "ORT/" with span {0, 3}.
    const std::size_t from = std::max(span.begin, begin);
    const std::size_t to = std::min(span.begin + span.size, begin + size);
    if (from < to) part.unknowns.push_back({from - begin, to - from});
  }
  return part;
}

// The views point into this object's text and must not be used after it changes or is destroyed.
std::vector<std::string_view> ShellText::unknown_texts() const {
  std::vector<std::string_view> texts;
  for (const Span& span : unknowns)
    texts.push_back(std::string_view(text).substr(span.begin, span.size));
  return texts;
}

bool ShellText::touches_unknown(std::size_t begin, std::size_t size) const {
  return std::ranges::any_of(unknowns, [&](const Span& span) {
    // Both ranges are half-open, so ranges that merely meet do not overlap.
    return span.begin < begin + size && begin < span.begin + span.size;
  });
}

ShellValuePtr make_shell_value(ShellText text) {
  // Must be worked out before the text is moved into the value.
  const bool blank = text.text.find_first_of(" \t\n") != std::string::npos;
  return std::make_shared<const ShellValue>(ShellValue{std::move(text), blank});
}

}  // namespace tesmari::engine::recipe
