// fake_backend: a small, fast stand-in for an inference server, used as the back-end of
// tests and benchmarks. It speaks HTTP/1.1 with keep-alive on --host (default
// 127.0.0.1) and --port (default 8080; 0 picks a free port) and ignores every other
// flag ("--name value", "--name=value" and bare "--name").
//
// Routes:
//   GET  /health                200 {"status":"ok"}
//   GET  /v1/models             200 {"object":"list","data":[{"id":...,"max_model_len":...}]}
//   GET  /props                 200 {"default_generation_settings":{"n_ctx":...}}
//   GET  /get_server_info       200 {"max_req_input_len":...,"max_total_num_tokens":...}
//   POST /v1/chat/completions   a chat.completion, or with "stream": true an SSE stream of
//                               chat.completion.chunk events ending in "data: [DONE]".
//                               The answer (the first chunk when streamed) echoes the
//                               request: "echo_body" (the body, byte for byte),
//                               "echo_headers" (lower-case names) and "echo_target".
//   POST /release_task          a music task's submission, scripted (music.hpp)
//   POST /query_result          a music task's state, scripted (music.hpp)
//   anything else               404
//
// Switches: the flag --fake-NAME [value], or the environment variable FAKE_BACKEND_NAME
// (upper case, '-' as '_'). A bare flag or any value but "0"/"false" turns a switch on.
//   slow-start-ms N        wait N ms before listening
//   start-wait-file PATH   wait until PATH exists before listening (after slow-start-ms)
//   never-healthy          /health and /v1/models answer 503
//   no-health-route        /health answers 404 (only /v1/models tells the state)
//   stdout-text TEXT       print TEXT and a line feed on standard output at start
//   stdout-repeat N        print stdout-text N times (default 1)
//   stderr-text TEXT       print TEXT and a line feed on standard error at start
//   exit-code N            after printing, exit with status N without listening
//   api-key KEY            print "INFO: Unsloth Studio API Key: KEY" on standard output;
//                          /v1/models then answers 401 without "authorization: Bearer KEY"
//   ignore-sigint          ignore SIGINT or Ctrl+C (a grandchild started later ignores it
//                          too)
//   fork-grandchild        start a child that sleeps until killed (same process group, or
//                          on Windows the same job)
//   idle                   sleep until killed, without listening (the Windows grandchild)
//   pid-file PATH          once listening, write "pid=N", "port=N" and, with a
//                          grandchild, "grandchild=N" lines to PATH (atomically)
//   context N              the context reported by /props, /v1/models and
//                          /get_server_info (default 4096)
//   model-id ID            the model id of /v1/models and of answers (default fake-model)
//   sse-events N           content chunks of a streamed answer (default 3)
//   sse-delay-ms N         pause between two chunks (default 0)
//   sse-wait-file PATH     send chunk N (from 1) once PATH holds N lines: the reader
//                          writes a line for each chunk it has seen, so no chunk leaves
//                          before the reader saw the one before it
//   crash-after-events N   end the whole process (status 1) after N chunks
//   stall-after-events N   send nothing more after N chunks, keeping the connection
//   reject-media           answer 400 to a chat request with an image or video part
//   chat-body-file PATH    append the body of every chat request and a line feed to PATH
//   chat-delay-ms N        wait N ms before answering a chat request
//   hang-up-reused-ms N    read a chat request that is not the first of its connection,
//                          wait N ms and close the connection without answering
//   hang-up-reset          with hang-up-reused-ms, end the connection with a reset (RST)
//                          instead of an orderly close
//   stray-answer-ms N      N ms after each chat answer that is not streamed, send the same
//                          answer once more, unasked (then read the next request)
//   chat-error-status N    answer chat requests with status N and the body of
//                          chat-error-body (default empty), as "text/plain"
//   raw-answers            answer a chat request whose JSON body has a string member
//                          "raw_answer" with exactly those bytes, head and body as they
//                          are (any status, framing or mistake); then close the connection
//                          when their head says "connection: close", else read the next
//                          request
//   canned                 answer chat requests with bytes rendered at start, without
//                          echo and without parsing the body (streamed when the body's
//                          first 64 KiB hold "stream": true; a larger body is read and
//                          discarded): a back-end fast enough for benchmarks
//   music-script PATH      the scripted answers of the music task API (music.hpp)
//   music-log PATH         append "{ms} {path} {body}" for each music task request
//   threads N              worker threads, each with its own event loop (default: the
//                          processor count, at most 4)
//
// It always prints "fake_backend pid N" and, once listening, "fake_backend listening on
// HOST:PORT" on standard output.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "process_control.hpp"
#include "server.hpp"
#include "settings.hpp"

namespace {
namespace asio = boost::asio;
using asio::ip::tcp;

void write_pid_file(const std::string& path, std::uint16_t port, std::optional<long> grandchild) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << "pid=" << fake_backend::current_process_id() << "\nport=" << port << "\n";
    if (grandchild) out << "grandchild=" << *grandchild << "\n";
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  const fake_backend::Settings settings(argc, argv);
  if (settings.is_on("idle")) fake_backend::idle_forever();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("fake_backend pid %ld\n", fake_backend::current_process_id());
  if (auto text = settings.get("stdout-text")) {
    for (std::uint64_t n = settings.number("stdout-repeat", 1); n > 0; --n)
      std::printf("%s\n", text->c_str());
  }
  if (auto text = settings.get("stderr-text")) std::fprintf(stderr, "%s\n", text->c_str());
  if (auto key = settings.get("api-key"))
    std::printf("INFO: Unsloth Studio API Key: %s\n", key->c_str());
  if (auto code = settings.number("exit-code")) return static_cast<int>(*code);
  if (settings.is_on("ignore-sigint")) fake_backend::ignore_interrupt();
  const std::optional<long> grandchild =
      settings.is_on("fork-grandchild") ? fake_backend::start_idle_grandchild() : std::nullopt;
  std::this_thread::sleep_for(std::chrono::milliseconds(settings.number("slow-start-ms", 0)));
  if (auto path = settings.get("start-wait-file")) {
    std::error_code ignored;
    while (!std::filesystem::exists(*path, ignored)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  asio::io_context context;
  tcp::acceptor acceptor(context,
                         tcp::endpoint(asio::ip::make_address(settings.host()), settings.port()));
  const std::uint16_t port = acceptor.local_endpoint().port();
  std::printf("fake_backend listening on %s:%u\n", settings.host().c_str(),
              static_cast<unsigned>(port));
  if (auto path = settings.get("pid-file")) write_pid_file(*path, port, grandchild);
  const std::optional<fake_backend::CannedAnswers> canned =
      settings.is_on("canned") ? std::optional<fake_backend::CannedAnswers>(settings)
                               : std::nullopt;
  const auto threads =
      settings.number("threads", std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::io_context*> workers;
  for (std::uint64_t i = 0; i < std::max<std::uint64_t>(threads, 1); ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    workers.push_back(contexts.back().get());
  }
  // The acceptor has a loop of its own on this thread; a worker's loop stays alive while it
  // has no connection.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  for (auto* worker : workers) keep_running.push_back(asio::make_work_guard(*worker));
  asio::co_spawn(
      context,
      fake_backend::serve(std::move(acceptor), settings, canned ? &*canned : nullptr, workers),
      asio::detached);

  std::vector<std::thread> threads_running;
  for (auto* worker : workers) threads_running.emplace_back([worker] { worker->run(); });
  context.run();
  for (auto& thread : threads_running) thread.join();
  return 0;
}
