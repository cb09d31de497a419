#include "support/raw_http2_client.hpp"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include <boost/asio/write.hpp>

#include "support/net_testing.hpp"

namespace tesmari::test_support {

namespace {

RawHttp2Client* self(void* user) {
  return static_cast<RawHttp2Client*>(user);
}

}  // namespace

RawHttp2Client::RawHttp2Client(std::uint16_t port, std::string_view source)
    : socket_(connect_to(io_, port, source)) {
  // Its window updates go out at once: held back for the server's ACK, they would cap an
  // answer at a window a round of delayed ACK.
  socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(
      callbacks,
      [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
         std::size_t name_length, const std::uint8_t* value, std::size_t value_length, std::uint8_t,
         void* user) -> int {
        if (std::string_view(reinterpret_cast<const char*>(name), name_length) == ":status") {
          const char* text = reinterpret_cast<const char*>(value);
          std::from_chars(text, text + value_length,
                          self(user)->streams_[frame->hd.stream_id].status);
        }
        return 0;
      });
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      callbacks,
      [](nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
         std::size_t length, void* user) -> int {
        self(user)->streams_[stream_id].body.append(reinterpret_cast<const char*>(data), length);
        self(user)->unconsumed_[stream_id] += length;
        return 0;
      });
  nghttp2_session_callbacks_set_on_frame_recv_callback(
      callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* user) -> int {
        if (frame->hd.type == NGHTTP2_WINDOW_UPDATE && frame->hd.stream_id != 0) {
          self(user)->streams_[frame->hd.stream_id].window_opened +=
              static_cast<std::uint64_t>(frame->window_update.window_size_increment);
        }
        return 0;
      });
  nghttp2_session_callbacks_set_on_stream_close_callback(
      callbacks,
      [](nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user) -> int {
        auto& stream = self(user)->streams_[stream_id];
        stream.closed = true;
        stream.error_code = error_code;
        return 0;
      });
  // Windows are granted in pump, as the answer bytes arrive (withheld ones excepted).
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_no_auto_window_update(option, 1);
  nghttp2_session_client_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
}

RawHttp2Client::~RawHttp2Client() {
  nghttp2_session_del(session_);
}

std::int32_t RawHttp2Client::get(const std::string& path, const Fields& headers) {
  return submit_head("GET", path, headers, true);
}

std::int32_t RawHttp2Client::open(const std::string& method, const std::string& path,
                                  const Fields& headers) {
  return submit_head(method, path, headers, false);
}

std::int32_t RawHttp2Client::submit_head(const std::string& method, const std::string& path,
                                         const Fields& headers, bool ends_stream) {
  Fields fields = {
      {":method", method}, {":path", path}, {":scheme", "http"}, {":authority", "127.0.0.1"}};
  fields.insert(fields.end(), headers.begin(), headers.end());
  std::vector<nghttp2_nv> nva;
  for (auto& [name, value] : fields) {
    nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                             reinterpret_cast<std::uint8_t*>(value.data()), name.size(),
                             value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  const std::uint8_t flags = ends_stream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE;
  const std::int32_t id =
      nghttp2_submit_headers(session_, flags, -1, nullptr, nva.data(), nva.size(), nullptr);
  streams_[id];
  flush();
  return id;
}

void RawHttp2Client::send_body(std::int32_t stream_id, std::string bytes, bool last) {
  std::string& outgoing = outgoing_[stream_id];
  outgoing = std::move(bytes);
  nghttp2_data_provider provider{};
  provider.source.ptr = &outgoing;
  provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                              std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                              void*) -> ssize_t {
    auto& pending = *static_cast<std::string*>(source->ptr);
    const std::size_t taken = std::min(length, pending.size());
    std::memcpy(buffer, pending.data(), taken);
    pending.erase(0, taken);
    if (pending.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(taken);
  };
  const std::uint8_t flags = last ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE;
  if (nghttp2_submit_data(session_, flags, stream_id, &provider) == 0) flush();
}

void RawHttp2Client::reset(std::int32_t stream_id) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
  flush();
}

void RawHttp2Client::withhold_window(std::int32_t stream_id) {
  withheld_.insert(stream_id);
}

void RawHttp2Client::flush() {
  for (;;) {
    const std::uint8_t* data = nullptr;
    const ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length <= 0) return;
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(data, static_cast<std::size_t>(length)), ec);
    if (ec) open_ = false;
  }
}

void RawHttp2Client::pump(std::chrono::milliseconds time, std::optional<std::int32_t> stream_id) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  const auto done = [&] { return !open_ || (stream_id && streams_[*stream_id].closed); };
  while (!done()) {
    // Sending the last of a body may be what closes the stream.
    flush();
    if (done()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd entry{socket_.native_handle(), POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    std::vector<std::uint8_t> buffer(65536);
    boost::system::error_code ec;
    const std::size_t got = socket_.read_some(boost::asio::buffer(buffer), ec);
    if (ec || nghttp2_session_mem_recv(session_, buffer.data(), got) < 0) open_ = false;
    for (const auto& [id, length] : unconsumed_) {
      if (withheld_.contains(id)) {
        nghttp2_session_consume_connection(session_, length);
      } else {
        nghttp2_session_consume(session_, id, length);
      }
    }
    unconsumed_.clear();
  }
}

}  // namespace tesmari::test_support
