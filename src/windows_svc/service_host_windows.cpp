#include "windows_svc/service_host.hpp"

#include <cstdio>
#include <string>
#include <system_error>

#include "windows_svc/control_handler.hpp"

namespace tesmari::windows_svc {
namespace {

void report_failure(DWORD error) {
  const std::string line =
      "tesmari service failed: " + std::system_category().message(static_cast<int>(error)) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void host_service(const std::function<DWORD()>& body) {
  const SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(kServiceName, &control_handler, nullptr);
  if (handle == nullptr) {
    report_failure(GetLastError());
    return;
  }
  SERVICE_STATUS running = running_status();
  if (!SetServiceStatus(handle, &running)) {
    const DWORD error = GetLastError();
    report_failure(error);
    SERVICE_STATUS stopped = stopped_status(ServiceExit::system(error));
    SetServiceStatus(handle, &stopped);
    return;
  }
  const DWORD code = body();
  SERVICE_STATUS stopped =
      stopped_status(code == 0 ? ServiceExit::clean() : ServiceExit::service_specific(code));
  SetServiceStatus(handle, &stopped);
}

}  // namespace tesmari::windows_svc
