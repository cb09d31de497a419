#include "daemon/proxy/body_peek.hpp"

#include <string_view>

#include "daemon/proxy/json_text.hpp"
#include "daemon/proxy/prompt_preview.hpp"
#include "util/utf8.hpp"

namespace tesmari::daemon::proxy {
namespace {

using json_text::Kind;

// The value of the last member `key` of an object's text in `body`.
std::optional<std::string_view> last_member(std::string_view object, std::string_view key,
                                            const CheckedBody& body) {
  std::optional<std::string_view> found;
  json_text::Members members(object, &body.tokens);
  while (const auto member = members.next()) {
    if (token_equals(body, member->key, key)) found = member->value;
  }
  return found;
}

std::optional<std::string_view> string_member(std::string_view value, std::string_view key,
                                              const CheckedBody& body) {
  if (json_text::kind_of(value) != Kind::Object) return std::nullopt;
  const auto member = last_member(value, key, body);
  if (!member || json_text::kind_of(*member) != Kind::String) return std::nullopt;
  return member;
}

bool string_member_is(std::string_view value, std::string_view key, std::string_view word,
                      const CheckedBody& body) {
  const auto member = string_member(value, key, body);
  return member && token_equals(body, *member, word);
}

// The string token a user message offers for the preview (as find_prompt_preview reads
// a message), if any.
std::optional<std::string_view> user_text(std::string_view message, const CheckedBody& body) {
  if (json_text::kind_of(message) != Kind::Object) return std::nullopt;
  std::optional<std::string_view> role;
  std::optional<std::string_view> content;
  json_text::Members members(message, &body.tokens);
  while (const auto member = members.next()) {
    if (token_equals(body, member->key, "role")) {
      role = member->value;
    } else if (token_equals(body, member->key, "content")) {
      content = member->value;
    }
  }
  if (!role || json_text::kind_of(*role) != Kind::String || !token_equals(body, *role, "user") ||
      !content) {
    return std::nullopt;
  }
  if (json_text::kind_of(*content) == Kind::String) return content;
  if (json_text::kind_of(*content) != Kind::Array) return std::nullopt;
  json_text::Elements parts(*content, &body.tokens);
  while (const auto part = parts.next()) {
    if (string_member_is(*part, "type", "text", body)) {
      if (const auto text = string_member(*part, "text", body)) return text;
    }
  }
  return std::nullopt;
}

// Of a string token, the text that gives the same prompt_preview as its whole text,
// found without decoding more than the start: from the first character that is not
// white space (control characters count as the spaces the preview shows them as), at
// most kPreviewLength characters, then one more when anything but white space follows.
constexpr std::size_t kPieceSize = 4096;

std::string preview_source(std::string_view token, const TokenIndex& known) {
  std::string kept;
  std::size_t kept_count = 0;
  bool more = false;
  json_text::decode_string_pieces(
      token, kPieceSize,
      [&](std::string_view piece) {
        const std::string sanitized = sanitize_control_chars(piece);
        std::string_view rest = sanitized;
        if (kept.empty()) {
          const std::string_view trimmed = util::trim_white_space(rest);
          if (trimmed.empty()) return true;
          rest.remove_prefix(trimmed.data() - rest.data());
        }
        const std::string_view taken = util::first_code_points(rest, kPreviewLength - kept_count);
        kept += taken;
        kept_count += util::code_point_count(taken);
        rest.remove_prefix(taken.size());
        more = !util::trim_white_space(rest).empty();
        return !more;
      },
      &known);
  if (more) kept += 'x';
  return kept;
}

// The preview of the text of a string token: a short one without escapes is its own text,
// whose preview costs less than finding the part of it that the preview shows.
std::string token_preview(std::string_view token, const TokenIndex& known) {
  const std::string_view inside = token.substr(1, token.size() - 2);
  if (inside.size() <= kPieceSize && inside.find('\\') == std::string_view::npos) {
    return prompt_preview(inside);
  }
  return prompt_preview(preview_source(token, known));
}

}  // namespace

BodyPeek peek_body(const std::optional<CheckedBody>& body) {
  if (!body || json_text::kind_of(body->value) != Kind::Object) return {};
  std::optional<std::string_view> model;
  std::optional<std::string_view> messages;
  std::optional<std::string_view> prompt;
  for (const json_text::Member& member : body->members) {
    if (token_equals(*body, member.key, "model")) {
      model = member.value;
    } else if (token_equals(*body, member.key, "messages")) {
      messages = member.value;
    } else if (token_equals(*body, member.key, "prompt")) {
      prompt = member.value;
    }
  }
  BodyPeek peek;
  if (model && json_text::kind_of(*model) == Kind::String) {
    peek.model = json_text::decode_string(*model);
  }
  if (messages && json_text::kind_of(*messages) == Kind::Array) {
    std::optional<std::string_view> newest;
    json_text::Elements elements(*messages, &body->tokens);
    while (const auto message = elements.next()) {
      if (const auto text = user_text(*message, *body)) newest = text;
    }
    if (newest) peek.preview = token_preview(*newest, body->tokens);
  } else if (prompt && json_text::kind_of(*prompt) == Kind::String) {
    peek.preview = token_preview(*prompt, body->tokens);
  }
  return peek;
}

}  // namespace tesmari::daemon::proxy
