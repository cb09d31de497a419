/*
 * Makes one pass over the text, collecting a logical line while a separate counter follows the
 * physical one. A line feed hands the line over and clears the quote and comment state. The order
 * of the tests on a character matters: a comment outranks a continuation, and a continuation
 * outranks the quotes.
 */
#include "engine/recipe/script_lines.hpp"

namespace tesmari::engine::recipe {
namespace {

// Whether a "#" after `previous` begins a word.
bool begins_word_after(char previous) {
  return std::string_view(" \t;&|()").find(previous) != std::string_view::npos;
}

// Reads the lines of a script, one character after another.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  std::vector<ScriptLine> read() {
    for (at_ = 0; at_ < text_.size(); ++at_) step(text_[at_]);
    // A final "# x" without a line feed adds no line, while the same comment with its line feed
    // adds an empty one.
    if (!line_.text.empty()) finish();
    return std::move(lines_);
  }

 private:
  void step(char c) {
    if (c == '\n') {
      end_line();
    } else if (in_comment_) {
      // Dropped up to the line feed.
    } else if (c == '\\' && next_is('\n')) {
      line_.text += ' ';
      // Passing over the line feed keeps end_line from running, so the line and its quote state go
      // on.
      ++at_;
      ++physical_;
    } else if (c == '\\' && at_ + 1 == text_.size() && !in_single_) {
      // Nothing follows: bash drops it.
    } else if (c == '\\' && in_double_) {
      line_.text += c;
      if (at_ + 1 < text_.size() && !next_is('\n')) line_.text += text_[++at_];
    } else if (c == '#' && !in_single_ && !in_double_ &&
               (line_.text.empty() || begins_word_after(line_.text.back()))) {
      in_comment_ = true;
    } else {
      // A quote mark inside the other kind is plain text: the ' in "it's" opens nothing.
      if (c == '"' && !in_single_) in_double_ = !in_double_;
      if (c == '\'' && !in_double_) in_single_ = !in_single_;
      line_.text += c;
    }
  }

  bool next_is(char c) const { return at_ + 1 < text_.size() && text_[at_ + 1] == c; }

  void end_line() {
    if (line_.text.ends_with('\r')) line_.text.pop_back();
    finish();
    ++physical_;
    line_.span.first = physical_;
  }

  void finish() {
    line_.span.last = physical_;
    lines_.push_back(std::move(line_));
    line_ = ScriptLine{.text = {}, .span = {physical_, physical_}};
    in_comment_ = in_single_ = in_double_ = false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t physical_ = 1;
  ScriptLine line_{.text = {}, .span = {1, 1}};
  bool in_comment_ = false;
  bool in_single_ = false;
  bool in_double_ = false;
  std::vector<ScriptLine> lines_;
};

}  // namespace

std::vector<ScriptLine> script_lines(std::string_view text) {
  return LineReader(text).read();
}

}  // namespace tesmari::engine::recipe
