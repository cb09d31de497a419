#include "support/net_testing.hpp"

#include <algorithm>

namespace tesmari::test_support {

namespace {

class StringBody final : public net::BodySource {
 public:
  StringBody(std::string text, int* reads) : text_(std::move(text)), reads_(reads) {}
  std::optional<std::uint64_t> declared_length() const override { return text_.size(); }
  boost::asio::awaitable<std::expected<std::size_t, std::string>> read_some(
      std::string& out, std::size_t max) override {
    if (reads_) ++*reads_;
    const std::size_t n = std::min(max, text_.size() - offset_);
    out.append(text_, offset_, n);
    offset_ += n;
    co_return n;
  }

 private:
  std::string text_;
  std::size_t offset_ = 0;
  int* reads_;
};

}  // namespace

boost::asio::ip::tcp::socket connect_to(boost::asio::io_context& io, std::uint16_t port,
                                        std::string_view source) {
  boost::asio::ip::tcp::socket socket(io, boost::asio::ip::tcp::v4());
  socket.bind({boost::asio::ip::make_address(std::string(source)), 0});
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

std::unique_ptr<net::BodySource> string_body(std::string text, int* reads) {
  return std::make_unique<StringBody>(std::move(text), reads);
}

net::Request make_request(const boost::asio::any_io_executor& executor, std::string method,
                          std::string target, net::Headers headers, std::optional<std::string> body,
                          net::Peer peer) {
  net::RequestHead head;
  head.method = std::move(method);
  head.target = std::move(target);
  head.headers = std::move(headers);
  head.peer = std::move(peer);
  std::unique_ptr<net::BodySource> source;
  if (body) source = string_body(std::move(*body));
  return net::Request(std::move(head), std::move(source), net::OneShotEvent(executor));
}

net::Response call_service(const net::Handler& service, std::string method, std::string target,
                           std::optional<std::string> body, std::string content_type) {
  return run_on_this_thread([&]() -> boost::asio::awaitable<net::Response> {
    net::Headers headers;
    if (body) headers.append("content-type", content_type);
    net::Request request =
        make_request(co_await boost::asio::this_coro::executor, std::move(method),
                     std::move(target), std::move(headers), std::move(body));
    co_return co_await service(request);
  });
}

std::string body_text(const net::Response& response) {
  const auto* text = std::get_if<std::string>(&response.body);
  return text ? *text : std::string();
}

boost::asio::awaitable<std::string> pulled_body_text(net::Response& response) {
  std::string text = body_text(response);
  if (auto* stream = std::get_if<std::unique_ptr<net::BodyStream>>(&response.body)) {
    for (;;) {
      auto piece = co_await (*stream)->next();
      if (!piece) {
        text += "<error: " + piece.error() + ">";
        break;
      }
      if (!*piece) break;
      text += **piece;
    }
  }
  co_return text;
}

}  // namespace tesmari::test_support
