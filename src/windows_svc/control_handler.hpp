#pragma once
// The service's answers to the service control manager (Windows only).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tesmari::windows_svc {

// The handler registered with RegisterServiceCtrlHandlerExW. Stop and Preshutdown call
// `request_shutdown` and answer NO_ERROR; Interrogate answers NO_ERROR and changes nothing
// (the status last reported stands); every other control, Shutdown included (the service
// does not accept it), answers ERROR_CALL_NOT_IMPLEMENTED. It reports no status itself and
// returns at once. Safe on any thread.
DWORD WINAPI control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

}  // namespace tesmari::windows_svc
