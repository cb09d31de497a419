#pragma once
// The places on the machine that the doctor reads and grants to. The checks and fixers
// take them as a record so that tests can point them into a temporary folder.

#include <filesystem>
#include <vector>

namespace tesmari::cli::doctor {

struct DoctorPaths {
  // The service's systemd drop-in, with its "User=" and "Environment=HOME=" lines.
  std::filesystem::path service_drop_in;
  // The folder that holds the users' home folders.
  std::filesystem::path home_root;
  // System-wide vLLM programs, tried in order before the users' homes.
  std::vector<std::filesystem::path> system_vllm_programs;

  // The host's own places: "/etc/systemd/system/tesmari.service.d/user.conf", "/home",
  // "/usr/local/bin/vllm" and "/usr/bin/vllm".
  static DoctorPaths host();
};

}  // namespace tesmari::cli::doctor
