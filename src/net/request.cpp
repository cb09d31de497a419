#include "net/request.hpp"

#include <algorithm>

#include "net/body_buffer_pool.hpp"
#include "platform/platform.hpp"

namespace tesmari::net {

namespace {

constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";
// Bytes asked of the source per read while the final size is unknown.
constexpr std::size_t kReadStep = 1 << 20;
// Bytes reserved past a body of known length, and past the limit of one of unknown length.
constexpr std::size_t kBodySpareRoom = 4096;
// The first buffer of a body of unknown length.
constexpr std::size_t kFirstBodyRoom = 16 * 1024;

// The capacity that a full buffer of a body of unknown length grows to, when it holds
// `capacity` bytes under `limit`. A string's own growth doubles it, which takes a body
// that passes half the limit to twice the limit. Here it doubles up to half the limit and
// then takes the whole limit (and room to tell a body too long), so that neither the
// buffer nor the old and new buffers together while one is copied into the other (the
// old one filled, the new one as far as the copy) hold more than the limit and the spare
// room.
std::size_t grown_body_capacity(std::size_t capacity, std::size_t limit) {
  const std::size_t whole = limit + kBodySpareRoom;
  const std::size_t doubled = std::max(capacity * 2, kFirstBodyRoom);
  return doubled > whole / 2 ? whole : doubled;
}

// Moves `body` into a buffer of exactly `capacity` bytes (a string's reserve may double).
void regrow(std::string& body, std::size_t capacity) {
  std::string grown;
  grown.reserve(capacity);
  grown.append(body);
  // The old buffer's memory counts no longer from here.
  platform::discard_pages(body.data(), body.capacity());
  body = std::move(grown);
}

std::string_view path_and_query(std::string_view target) {
  const std::size_t scheme = target.find("://");
  if (target.empty() || target.front() == '/' || scheme == std::string_view::npos) {
    return target;
  }
  const std::size_t slash = target.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
}

}  // namespace

Request::Request(RequestHead head, std::unique_ptr<BodySource> body, OneShotEvent client_gone)
    : head_(std::move(head)), body_(std::move(body)), client_gone_(std::move(client_gone)) {}

std::string_view Request::path() const {
  const std::string_view rest = path_and_query(head_.target);
  return rest.substr(0, rest.find('?'));
}

std::optional<std::string_view> Request::query() const {
  const std::string_view rest = path_and_query(head_.target);
  const std::size_t mark = rest.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  return rest.substr(mark + 1);
}

std::optional<std::string_view> Request::path_param(std::string_view name) const {
  for (const auto& [key, value] : path_params_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

void Request::set_path_params(std::vector<std::pair<std::string, std::string>> params) {
  path_params_ = std::move(params);
}

boost::asio::awaitable<std::expected<std::string, BodyError>> Request::read_body() {
  return read_body(body_limit_);
}

boost::asio::awaitable<std::expected<std::string, BodyError>> Request::read_body(
    std::size_t limit) {
  if (body_taken_) {
    co_return std::unexpected(BodyError{BodyError::Kind::Read, "the body was already read"});
  }
  body_taken_ = true;
  std::string body;
  if (!body_) co_return body;
  ConnectionBodyBudget* const budget = body_->budget();
  // Room in the budget for a buffer of `capacity` bytes, at once or after a wait in turn.
  const auto room_at_once = [&](std::size_t capacity) {
    return !budget || budget->reserve_at_once(body_room_, capacity);
  };
  const auto room_in_turn = [&](std::size_t capacity) {
    return budget->reserve(body_room_, capacity, client_gone_);
  };
  // A body that is not read whole holds nothing: its room goes back with its bytes.
  const auto failed = [&](BodyError::Kind kind, std::string message) {
    body_room_ = {};
    return std::unexpected(BodyError{kind, std::move(message)});
  };
  // A wait for room that ended without it: the client left, or no room came in time.
  const auto no_room = [&] {
    return client_gone_.is_set() ? failed(BodyError::Kind::Read, "the client went away")
                                 : failed(BodyError::Kind::Busy, std::string(kTooManyBodies));
  };
  if (const auto declared = body_->declared_length()) {
    if (*declared > limit) {
      co_return failed(BodyError::Kind::LengthLimit, std::string(kLengthLimitExceeded));
    }
    // A little room past the body lets a handler that rewrites it write in place.
    const std::size_t capacity = static_cast<std::size_t>(*declared) + kBodySpareRoom;
    if (!room_at_once(capacity) && !co_await room_in_turn(capacity)) {
      co_return no_room();
    }
    if (capacity >= kSmallestKeptBodyBuffer) {
      body = take_body_buffer(capacity);
    } else {
      body.reserve(capacity);
    }
    platform::advise_huge_pages(body.data(), body.capacity());
  } else {
    const std::size_t capacity = grown_body_capacity(0, limit);
    if (!room_at_once(capacity) && !co_await room_in_turn(capacity)) {
      co_return no_room();
    }
    body.reserve(capacity);
  }
  for (;;) {
    // Sources append within the capacity they are given, so the buffer grows only here.
    if (body.size() == body.capacity()) {
      const std::size_t capacity = grown_body_capacity(body.capacity(), limit);
      if (!room_at_once(capacity) && !co_await room_in_turn(capacity)) {
        co_return no_room();
      }
      regrow(body, capacity);
    }
    // One byte past the limit is enough to know that the body is too long.
    const std::size_t room = limit - std::min(limit, body.size()) + 1;
    const std::size_t max = std::min({room, kReadStep, body.capacity() - body.size()});
    std::optional<std::expected<std::size_t, std::string>> got = body_->read_at_once(body, max);
    if (!got) got = co_await body_->read_some(body, max);
    if (!*got) {
      const auto kind =
          body_->failure_is_malformed() ? BodyError::Kind::Malformed : BodyError::Kind::Read;
      co_return failed(kind, std::move(got->error()));
    }
    if (body.size() > limit) {
      co_return failed(BodyError::Kind::LengthLimit, std::string(kLengthLimitExceeded));
    }
    if (**got == 0) co_return body;
  }
}

}  // namespace tesmari::net
