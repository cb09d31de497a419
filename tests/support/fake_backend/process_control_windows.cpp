#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "process_control.hpp"

namespace fake_backend {

long current_process_id() {
  return static_cast<long>(GetCurrentProcessId());
}

// Windows has no fork: the grandchild is this program again, started with "--fake-idle".
// It stays in this process's job, as every child does unless it breaks away.
std::optional<long> start_idle_grandchild() {
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return std::nullopt;
  std::wstring command_line = L"\"" + std::wstring(module, length) + L"\" --fake-idle";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(module, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<long>(info.dwProcessId);
}

void ignore_interrupt() {
  SetConsoleCtrlHandler(nullptr, TRUE);
}

void idle_forever() {
  while (true) Sleep(INFINITE);
}

}  // namespace fake_backend
