#include "windows_svc/service_status.hpp"

namespace tesmari::windows_svc {

SERVICE_STATUS running_status() {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = SERVICE_RUNNING;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN;
  return status;
}

SERVICE_STATUS stopped_status(ServiceExit exit) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwWin32ExitCode = exit.win32_code;
  status.dwServiceSpecificExitCode = exit.service_specific_code;
  return status;
}

}  // namespace tesmari::windows_svc
