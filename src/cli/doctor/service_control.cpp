#include "cli/doctor/service_control.hpp"

#include <chrono>

namespace tesmari::cli::doctor {
namespace {

constexpr std::chrono::milliseconds kStartLimit{120000};

}  // namespace

#ifdef _WIN32

std::string_view start_service_item() {
  return "Start it now (sc start tesmari)";
}

ProgramCall start_service_call() {
  return ProgramCall{"sc.exe", {"start", "tesmari"}, kStartLimit};
}

std::string_view start_service_by_hand() {
  return "sc.exe start tesmari";
}

std::string_view restart_hint() {
  return "\n  Restart the daemon to pick up changes:\n"
         "    Restart-Service tesmari\n"
         "    # or: sc.exe stop tesmari && sc.exe start tesmari\n";
}

#else

std::string_view start_service_item() {
  return "Start it now (systemctl start tesmari)";
}

ProgramCall start_service_call() {
  return sudo_call({"systemctl", "start", "tesmari"}, kStartLimit);
}

std::string_view start_service_by_hand() {
  return "sudo systemctl start tesmari";
}

std::string_view restart_hint() {
  return "\n  Restart the daemon to pick up changes:\n"
         "    sudo systemctl restart tesmari\n"
         "    # or: sudo systemctl stop tesmari && sudo systemctl start tesmari\n";
}

#endif

}  // namespace tesmari::cli::doctor
