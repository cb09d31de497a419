#pragma once
// A bare HTTP/2 client (prior knowledge) on libnghttp2 for the cases no command-line
// client can produce, such as resetting one stream while the connection stays open.
// Blocking, single-threaded; every call pumps the connection for a while.

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tesmari::test_support {

class RawHttp2Client {
 public:
  // Connects to `port` on 127.0.0.1, from `source` (another loopback address for a client
  // that the server takes for a remote peer).
  explicit RawHttp2Client(std::uint16_t port, std::string_view source = "127.0.0.1");
  ~RawHttp2Client();
  RawHttp2Client(const RawHttp2Client&) = delete;
  RawHttp2Client& operator=(const RawHttp2Client&) = delete;

  using Fields = std::vector<std::pair<std::string, std::string>>;

  // Starts a GET with extra header fields (each sent as a field of its own); returns its
  // stream id.
  std::int32_t get(const std::string& path, const Fields& headers = {});
  // Starts a request whose body follows through send_body (its head does not end the
  // stream); returns its stream id.
  std::int32_t open(const std::string& method, const std::string& path, const Fields& headers = {});
  // Sends `bytes` of the stream's body as DATA, as far as its window lets them out (the
  // rest as it opens), ending the body when `last`; nothing goes out once the stream is
  // closed.
  void send_body(std::int32_t stream_id, std::string bytes, bool last);
  // Body bytes given to send_body that the stream's window has not let out yet.
  std::size_t unsent(std::int32_t stream_id) { return outgoing_[stream_id].size(); }
  // Resets the stream (CANCEL).
  void reset(std::int32_t stream_id);
  // Grants the stream no more window: its answer stops once the window it has is spent.
  // The connection's window is granted back as ever, so other streams go on.
  void withhold_window(std::int32_t stream_id);
  // Sends what is pending and reads for up to `time`, or until `stream_id` (when given)
  // has closed.
  void pump(std::chrono::milliseconds time, std::optional<std::int32_t> stream_id = std::nullopt);

  struct StreamResult {
    int status = 0;
    std::string body;
    bool closed = false;
    std::uint32_t error_code = 0;
    // The window the server opened for the request body past the stream's first window:
    // the increments of its WINDOW_UPDATE frames, in all.
    std::uint64_t window_opened = 0;
  };
  const StreamResult& result(std::int32_t stream_id) { return streams_[stream_id]; }
  bool connection_open() const { return open_; }

 private:
  void flush();
  std::int32_t submit_head(const std::string& method, const std::string& path,
                           const Fields& headers, bool ends_stream);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, StreamResult> streams_;
  std::map<std::int32_t, std::string> outgoing_;    // body bytes given to nghttp2, not yet sent
  std::map<std::int32_t, std::size_t> unconsumed_;  // answer bytes received, window not granted
  std::set<std::int32_t> withheld_;
  bool open_ = true;
};

}  // namespace tesmari::test_support
