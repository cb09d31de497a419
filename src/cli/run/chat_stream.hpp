#pragma once
// One chat turn's streamed answer on the console: the Server-Sent Events of an
// OpenAI-style chat completion, read as they arrive, with the model's reasoning dimmed
// and the answer itself plain, each piece flushed at once.

#include <string>
#include <string_view>

#include "cli/console.hpp"
#include "cli/run/event_lines.hpp"
#include "cli/text_style.hpp"

namespace tesmari::cli::run {

// Only "data: " lines count (lower case, with the one space); of their JSON payloads
// only the strings "reasoning_content" and "content" of choices[0].delta are shown, the
// reasoning first when an event has both. Exactly one line feed stands between
// reasoning and the answer that follows it. Everything else, "[DONE]" included, is
// passed over and reading goes on.
class ChatStream {
 public:
  ChatStream(Console& console, Colour colour) : console_(console), colour_(colour) {}

  // Takes the next piece of the body. Returns false once the console's output is
  // closed: nobody sees the answer any more, so reading should stop.
  bool push(std::string_view bytes);
  // The body has ended: a last line without a line feed counts too.
  void finish();

  // The answer's text so far (answer pieces only, never reasoning).
  const std::string& reply() const { return reply_; }

 private:
  bool on_line(std::string_view line);

  Console& console_;
  Colour colour_;
  EventLines lines_;
  // True while the last piece shown was reasoning.
  bool in_reasoning_ = false;
  std::string reply_;
};

}  // namespace tesmari::cli::run
