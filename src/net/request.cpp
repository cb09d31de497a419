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
// The first buffer of a body.
constexpr std::size_t kFirstBodyRoom = 16 * 1024;
// The least buffer of a body that outgrows its first: one this large has its pages handed
// back to the system when it is freed (free_body_buffer), so that what a body leaves behind
// as it grows, or when it ends, stays resident no longer. Its pages past what came are
// never touched.
constexpr std::size_t kGrownBodyRoom = std::size_t{512} << 10;
// Once this much of a body may come, its buffer takes all that the body may hold, in huge
// pages: a body let in that far is one that brings its bytes fast.
constexpr std::size_t kLargeBodyFrom = std::size_t{8} << 20;

// The capacity that the buffer of a body of at most `bound` bytes grows to from `capacity`
// so that `wanted` bytes fit. It grows as the body's room does, so that a body that
// announces much and sends little holds a small buffer (and the allocator maps no large
// region for it, whose mapping and unmapping would hold up every thread's page faults). A
// string's own growth doubles it, which takes a body that passes half its bound to twice
// the bound. Here it doubles up to half the bound (or until kLargeBodyFrom may come) and
// then takes the whole bound (and room to tell a body too long), so that neither the buffer
// nor the old and new buffers together while one is copied into the other (the old one
// filled, the new one as far as the copy) hold more than the bound and the spare room, and
// a large body is copied at most a few MiB.
std::size_t grown_body_capacity(std::size_t capacity, std::size_t wanted, std::size_t bound) {
  const std::size_t whole = bound + kBodySpareRoom;
  if (wanted >= kLargeBodyFrom) return whole;
  const std::size_t least = capacity == 0 ? kFirstBodyRoom : kGrownBodyRoom;
  const std::size_t doubled = std::max({capacity * 2, wanted, least});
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
// little would hold 2 MiB that the body budget does not count; past kLargeBodyFrom, the
// one huge page at the end of what came is a small part of what the body holds.
class HugePageAdvice {
 public:
  void extend(std::string& buffer, std::size_t let_in) {
    if (advised_ || let_in < kLargeBodyFrom) return;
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
  // Should the read end without the body (it failed, or the request's task was destroyed),
  // the buffer's pages go back to the system at once.
  struct Discard {
    std::string& body;
    ~Discard() { free_unread_body_buffer(std::move(body)); }
  } discard{body};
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
  const std::size_t bound = declared ? static_cast<std::size_t>(*declared) : limit;
  HugePageAdvice huge_pages;
  if (declared && !room) {
    // Without a budget, all of it may come at once. A little room past the body lets a
    // handler that rewrites it write in place.
    body.reserve(bound + kBodySpareRoom);
    huge_pages.extend(body, body.capacity());
  } else {
    body.reserve(grown_body_capacity(0, 0, bound));
  }
  for (;;) {
    std::size_t may_come = kReadStep;
    if (room) {
      // The client may send what the body has room for and no more: the room of its next
      // step (its window, which grows with what it brings) is taken before the last one
      // runs out, and waited for only when it has.
      const std::uint64_t given = room->given();
      std::size_t credit = given > body.size() ? static_cast<std::size_t>(given - body.size()) : 0;
      if (const BodyRoom::Step step = room->take_step(); step.asked > 0) {
        std::size_t more = step.taken;
        if (more == 0 && credit == 0) {
          const auto waited_from = std::chrono::steady_clock::now();
          auto taken = co_await room->take(step.asked, client_gone_);
          body_->paused(std::chrono::steady_clock::now() - waited_from);
          if (!taken) co_return no_room(taken.error());
          more = *taken;
        }
        if (more > 0) body_->open(more);
        credit += more;
      }
      may_come = credit;
    }
    may_come = static_cast<std::size_t>(
        std::min<std::uint64_t>(may_come, most - std::min<std::uint64_t>(most, body.size())));
    // Sources append within the capacity they are given, so the buffer grows only here,
    // to hold what may come now (and at least the byte that tells the end).
    if (body.capacity() - body.size() < std::max<std::size_t>(may_come, 1)) {
      regrow(body, grown_body_capacity(body.capacity(), body.size() + may_come, bound));
    }
    if (room) huge_pages.extend(body, body.size() + may_come);
    std::size_t max = std::min({may_come, kReadStep, body.capacity() - body.size()});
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
  co_return std::move(body);
}

}  // namespace tesmari::net
