#pragma once
// Whether this process was started by the service control manager (Windows only).

namespace tesmari::windows_svc {

// True when the process that created this one is the service control manager's own
// process, "services.exe", which creates the process of every own-process service; false
// for a start from a console, a shell or any other program. When the system's process
// snapshot cannot be taken the answer is true, so that the service dispatcher decides.
//
// The service dispatcher gives the same answer by failing, but under Wine it first waits
// about ten seconds for the service manager's pipe; this test costs a process snapshot.
// A parent that has exited cannot mislead it: its identifier could only be reused by a
// process started after this one, and the service manager starts with the system.
bool started_by_service_manager();

}  // namespace tesmari::windows_svc
