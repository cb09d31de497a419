#include "windows_svc/service_origin.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// <tlhelp32.h> needs the declarations of <windows.h>.
#include <tlhelp32.h>

#include <optional>

namespace tesmari::windows_svc {
namespace {

// Closes the snapshot on every way out.
class Snapshot {
 public:
  Snapshot() : handle_(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)) {}
  ~Snapshot() {
    if (valid()) CloseHandle(handle_);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

  // The entry of process `id`, if it was running when the snapshot was taken.
  std::optional<PROCESSENTRY32W> find(DWORD id) const {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(handle_, &entry); more;
         more = Process32NextW(handle_, &entry)) {
      if (entry.th32ProcessID == id) return entry;
    }
    return std::nullopt;
  }

 private:
  HANDLE handle_;
};

}  // namespace

bool started_by_service_manager() {
  const Snapshot snapshot;
  if (!snapshot.valid()) return true;
  const auto self = snapshot.find(GetCurrentProcessId());
  if (!self) return true;
  const auto parent = snapshot.find(self->th32ParentProcessID);
  // szExeFile holds the image's file name without its folder.
  return parent && CompareStringOrdinal(parent->szExeFile, -1, L"services.exe", -1, TRUE) ==
                       CSTR_EQUAL;
}

}  // namespace tesmari::windows_svc
