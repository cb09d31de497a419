#include "net/request.hpp"

#include <algorithm>

#include "net/body_buffer.hpp"
#include "platform/platform.hpp"

namespace tesmari::net {

namespace {

constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";
// The most asked of a body's source per read.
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
  free_body_buffer(std::exchange(body, std::move(grown)));
}

std::string_view path_and_query(std::string_view target) {
  const std::size_t scheme = target.find("://");
  if (target.empty() || target.front() == '/' || scheme == std::string_view::npos) {
    return target;
  }
  const std::size_t slash = target.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
}

// Huge pages for a body's buffer once the client has been let to send enough of it: a huge
// page is faulted in whole at its first byte, so advised early, each body that sends a
// little would hold 2 MiB that the body budget does not count; past kFrom, the one huge
// page at the end of what came is a small part of what the body holds.
class HugePageAdvice {
 public:
  void extend(std::string& buffer, std::size_t let_in) {
    constexpr std::size_t kFrom = std::size_t{8} << 20;
    if (advised_ || let_in < kFrom) return;
    platform::advise_huge_pages(buffer.data(), buffer.capacity());
    advised_ = true;
  }

 private:
  bool advised_ = false;
};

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
  BodyRoom* const room = body_->room();
  // A body that is not read whole holds nothing: its room goes back with its bytes.
  const auto failed = [&](BodyError::Kind kind, std::string message) {
    body_->release_room();
    return std::unexpected(BodyError{kind, std::move(message)});
  };
  // A wait for room that ended without it.
  const auto no_room = [&](BodyRoom::NoRoom why) {
    switch (why) {
      case BodyRoom::NoRoom::Busy:
        return failed(BodyError::Kind::Busy, std::string(kTooManyBodies));
      case BodyRoom::NoRoom::ClientLeft:
        return failed(BodyError::Kind::Read, "the client went away");
      case BodyRoom::NoRoom::Ended:
        break;
    }
    return failed(BodyError::Kind::TooSlow, std::string(kBodyRoomTaken));
  };
  const auto declared = body_->declared_length();
  if (declared && *declared > limit) {
    co_return failed(BodyError::Kind::LengthLimit, std::string(kLengthLimitExceeded));
  }
  // One byte past the limit is enough to know that a body of unknown length is too long.
  const std::uint64_t most = declared ? *declared : std::uint64_t{limit} + 1;
  if (room) room->begin(most, declared ? BodyLength::Declared : BodyLength::Unknown);
  HugePageAdvice huge_pages;
  if (declared) {
    // A little room past the body lets a handler that rewrites it write in place. Pages
    // that no byte reaches cost nothing: the budget counts the bytes as they come.
    body.reserve(static_cast<std::size_t>(*declared) + kBodySpareRoom);
    if (!room) huge_pages.extend(body, body.capacity());
  } else {
    body.reserve(grown_body_capacity(0, limit));
  }
  for (;;) {
    // Sources append within the capacity they are given, so the buffer grows only here.
    if (body.size() == body.capacity()) regrow(body, grown_body_capacity(body.capacity(), limit));
    std::size_t max =
        std::min({static_cast<std::size_t>(most) - std::min<std::size_t>(most, body.size()),
                  kReadStep, body.capacity() - body.size()});
    if (room) {
      // The client may send what the body has room for and no more: the room of its next
      // step (its window, which grows with what it brings) is taken before the last one
      // runs out, and waited for only when it has.
      const std::uint64_t given = room->given();
      std::size_t credit = given > body.size() ? static_cast<std::size_t>(given - body.size()) : 0;
      if (const std::size_t step = room->next_step(); step > 0) {
        std::size_t more = room->take_at_once(step);
        if (more == 0 && credit == 0) {
          const auto waited_from = std::chrono::steady_clock::now();
          auto taken = co_await room->take(step, client_gone_);
          body_->paused(std::chrono::steady_clock::now() - waited_from);
          if (!taken) co_return no_room(taken.error());
          more = *taken;
        }
        if (more > 0) body_->open(more);
        credit += more;
        if (declared) huge_pages.extend(body, body.size() + credit);
      }
      max = std::min(max, credit);
    }
    // A body of its announced length has only its end left to read.
    max = std::max<std::size_t>(max, 1);
    std::optional<std::expected<std::size_t, std::string>> got = body_->read_at_once(body, max);
    if (!got) got = co_await body_->read_some(body, max);
    if (!*got) {
      if (room && room->ended()) {
        co_return failed(BodyError::Kind::TooSlow, std::string(kBodyRoomTaken));
      }
      co_return failed(body_->failure_kind(), std::move(got->error()));
    }
    if (body.size() > limit) {
      co_return failed(BodyError::Kind::LengthLimit, std::string(kLengthLimitExceeded));
    }
    if (**got == 0) break;
  }
  if (room) room->complete(body.size());
  co_return body;
}

}  // namespace tesmari::net
