#include "windows_svc/service_host.hpp"

#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "main/async_runtime.hpp"
#include "windows_svc/control_handler.hpp"

namespace tesmari::windows_svc {
namespace {

void report_failure(const std::string& reason) {
  const std::string line = "tesmari service failed: " + reason + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string system_text(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

}  // namespace

void host_service(boost::asio::awaitable<int> body) {
  const SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(kServiceName, &control_handler, nullptr);
  if (handle == nullptr) {
    report_failure(system_text(GetLastError()));
    return;
  }
  SERVICE_STATUS running = running_status();
  if (!SetServiceStatus(handle, &running)) {
    const DWORD error = GetLastError();
    report_failure(system_text(error));
    SERVICE_STATUS stopped = stopped_status(ServiceExit::system(error));
    SetServiceStatus(handle, &stopped);
    return;
  }
  ServiceExit exit = ServiceExit::clean();
  const auto code = main::run_on_runtime(std::move(body));
  if (!code) {
    report_failure(code.error());
    exit = ServiceExit::service_specific(kRuntimeFailedExitCode);
  } else if (*code != 0) {
    exit = ServiceExit::service_specific(static_cast<DWORD>(*code));
  }
  SERVICE_STATUS stopped = stopped_status(exit);
  SetServiceStatus(handle, &stopped);
}

}  // namespace tesmari::windows_svc
