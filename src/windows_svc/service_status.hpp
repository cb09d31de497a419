#pragma once
// The two states the service reports to the service control manager (Windows only): it
// goes straight to Running and, when its body has returned, to Stopped. No pending state
// is ever reported.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tesmari::windows_svc {

// How the service ended, as the Stopped report carries it to the service manager, whose
// recovery actions run for any code but a clean stop.
struct ServiceExit {
  DWORD win32_code = NO_ERROR;
  DWORD service_specific_code = 0;

  static ServiceExit clean() { return {}; }
  // A failure of the service's own, told by a code of its own.
  static ServiceExit service_specific(DWORD code) { return {ERROR_SERVICE_SPECIFIC_ERROR, code}; }
  // A failure that the system reported with `error`.
  static ServiceExit system(DWORD error) { return {error, 0}; }
};

// An own-process service, Running, accepting Stop and Preshutdown.
SERVICE_STATUS running_status();
// An own-process service, Stopped, accepting nothing, with `exit`'s codes.
SERVICE_STATUS stopped_status(ServiceExit exit);

}  // namespace tesmari::windows_svc
