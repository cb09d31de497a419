#pragma once
// Who the tesmari service runs as, and where that account's home folder is: from the
// service's systemd drop-in first, then from systemd itself, then from the user who runs
// the command. Nothing is remembered between calls, so a fixer sees what the previous
// step changed.

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/doctor/doctor_paths.hpp"

namespace tesmari::cli::doctor {

// The first non-blank "User=" value of the drop-in (lines that begin with exactly
// "User="); else the non-blank answer of "systemctl show tesmari.service
// --property=User --value"; else USERNAME, else USER (each taken as it is, also when
// empty, when set and valid UTF-8); else "root".
boost::asio::awaitable<std::string> service_user(const DoctorPaths& paths);

// The value after "HOME=" of the drop-in's first "Environment=" line that sets HOME
// (double quotes around the assignment dropped); else the home root joined with the
// service user.
boost::asio::awaitable<std::filesystem::path> service_home(const DoctorPaths& paths);

}  // namespace tesmari::cli::doctor
