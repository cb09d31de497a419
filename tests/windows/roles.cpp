#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "checks.hpp"
#include "platform/platform.hpp"
#include "windows_svc/run_service.hpp"
#include "windows_svc/service_host.hpp"
#include "windows_svc/service_origin.hpp"
#include "windows_svc/shutdown_notify.hpp"

namespace tesmari::windows_tests {
namespace {

int play_output(int argc, char** argv) {
  if (argc < 3) return 2;
  for (int i = 3; i < argc; ++i) std::printf("arg: %s\n", argv[i]);
  const auto value = platform::get_env("TESMARI_CHECK_VALUE");
  std::printf("env: %s\n", value ? value->c_str() : "(unset)");
  std::fputs("to stderr\n", stderr);
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(std::stoul(argv[2], nullptr, 0)));
}

int play_tree() {
  std::wstring command_line = L"\"" + self().wstring() + L"\" idle";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Not inherited: the grandchild holds none of the parent's pipes. It joins this
  // process's job, as every child does unless it breaks away.
  if (!CreateProcessW(self().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    return 3;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  std::printf("grandchild: %lu\n", info.dwProcessId);
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

// Listens on an ephemeral port of `address`, as another program may hold a port, writes
// "port: N" and waits to be ended. Without SO_REUSEADDR, as most programs listen.
int play_listen(const char* address) {
  boost::asio::io_context context;
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(address), 0);
  boost::asio::ip::tcp::acceptor acceptor(context, endpoint, false);
  std::printf("port: %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

bool service_start_fails = false;

// The service's body stands in for the daemon: it fails at once, as a daemon whose port is
// taken does, or waits for the stop request as the daemon's shutdown does.
boost::asio::awaitable<int> service_body() {
  if (service_start_fails) co_return static_cast<int>(windows_svc::kDaemonFailedExitCode);
  co_await windows_svc::wait_for_shutdown();
  co_return 0;
}

void WINAPI service_entry(DWORD, LPWSTR*) {
  windows_svc::host_service(service_body());
}

}  // namespace

int play_child_role(int argc, char** argv) {
  const std::string_view role = argv[1];
  if (role == "output") return play_output(argc, argv);
  if (role == "tree") return play_tree();
  if (role == "listen" && argc >= 3) return play_listen(argv[2]);
  if (const auto code = play_process_role(argc, argv)) return *code;
  if (role == "idle") {
    Sleep(INFINITE);
    return 0;
  }
  std::fprintf(stderr, "unknown role %s\n", argv[1]);
  return 2;
}

int play_service_role(bool failing) {
  service_start_fails = failing;
  // The program's entry hands a process to the dispatcher only on this answer: a service
  // that is not recognised as one never starts.
  if (!windows_svc::started_by_service_manager()) return 4;
  std::wstring name = windows_svc::kServiceName;
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &service_entry}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

}  // namespace tesmari::windows_tests
