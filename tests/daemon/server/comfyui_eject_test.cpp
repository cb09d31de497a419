#include "daemon/server/comfyui_eject.hpp"

#include <gtest/gtest.h>

#include "support/async_test.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"
#include "support/test_ports.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using test_support::run_async;

TEST(ComfyuiFreeUrl, DropsEveryTrailingSlash) {
  EXPECT_EQ(comfyui_free_url("http://127.0.0.1:8188"), "http://127.0.0.1:8188/api/free");
  EXPECT_EQ(comfyui_free_url("http://127.0.0.1:8188//"), "http://127.0.0.1:8188/api/free");
  EXPECT_EQ(comfyui_free_url("http://host/comfy/"), "http://host/comfy/api/free");
}

TEST(EjectComfyuiModels, PostsTheFreeRequestAndLogsTheStatus) {
  test_support::ScriptedHttpServer comfyui(
      test_support::answer_with("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"));
  test_support::LogCapture capture;
  util::async::BlockingPool remote(1);
  run_async([&](asio::io_context&) { return eject_comfyui_models(remote, comfyui.url("/")); });

  const std::vector<std::string> requests = comfyui.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests.front();
  EXPECT_TRUE(request.starts_with("POST /api/free HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Content-Type: application/json"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"free_memory\":true,\"unload_models\":true}"))
      << request;
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "Asking ComfyUI to eject models: POST " + comfyui.url("/api/free"),
                "ComfyUI /api/free responded with status 500 Internal Server Error"}));
}

TEST(EjectComfyuiModels, LogsAFailedRequestAsAWarning) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
  test_support::LogCapture capture;
  util::async::BlockingPool remote(1);
  run_async([&](asio::io_context&) { return eject_comfyui_models(remote, url); });

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].level, log::Level::Warn);
  EXPECT_TRUE(events[1].message.starts_with("ComfyUI /api/free request failed (non-fatal): "))
      << events[1].message;
}

}  // namespace
}  // namespace tesmari::daemon::server
