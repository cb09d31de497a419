#include "windows_svc/service_main.hpp"

#include <string>

#include "config/install_meta.hpp"
#include "windows_svc/run_service.hpp"
#include "windows_svc/service_host.hpp"
#include "windows_svc/service_origin.hpp"

namespace tesmari::windows_svc {
namespace {

// Runs on the dispatcher's thread. The start arguments are not used.
void WINAPI service_main(DWORD, LPWSTR*) {
  // Logging, the configuration folders and the back-ends all run with the environment
  // that the installation recorded.
  config::apply_install_meta();
  host_service(run_service());
}

}  // namespace

bool run_service_dispatcher() {
  if (!started_by_service_manager()) return false;
  std::wstring name = kServiceName;
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) != 0;
}

}  // namespace tesmari::windows_svc
