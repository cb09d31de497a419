/*
 * Fills the record with fixed Linux locations; it touches no file, so the places need not exist.
 */
#include "cli/doctor/doctor_paths.hpp"

namespace tesmari::cli::doctor {

DoctorPaths DoctorPaths::host() {
  return DoctorPaths{
      .service_drop_in = "/etc/systemd/system/tesmari.service.d/user.conf",
      .home_root = "/home",
      .system_vllm_programs = {"/usr/local/bin/vllm", "/usr/bin/vllm"},
  };
}

}  // namespace tesmari::cli::doctor
