#include "cli/doctor/service_account.hpp"

#include <chrono>
#include <optional>
#include <string_view>

#include "cli/doctor/program_run.hpp"
#include "util/env.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::doctor {
namespace {

constexpr std::chrono::milliseconds kSystemctlLimit{10000};

// The value of the first line that begins with `key` and whose value `accept` takes.
template <typename Accept>
std::optional<std::string> drop_in_value(const DoctorPaths& paths, std::string_view key,
                                         Accept accept) {
  const auto text = util::read_text_file(paths.service_drop_in);
  if (!text) return std::nullopt;
  for (std::string_view line : util::split_lines(*text)) {
    if (!line.starts_with(key)) continue;
    if (auto value = accept(util::trim_white_space(line.substr(key.size())))) return value;
  }
  return std::nullopt;
}

std::optional<std::string> drop_in_user(const DoctorPaths& paths) {
  return drop_in_value(paths, "User=", [](std::string_view value) -> std::optional<std::string> {
    if (value.empty()) return std::nullopt;
    return std::string(value);
  });
}

std::optional<std::string> drop_in_home(const DoctorPaths& paths) {
  return drop_in_value(paths,
                       "Environment=", [](std::string_view value) -> std::optional<std::string> {
                         while (value.starts_with('"')) value.remove_prefix(1);
                         while (value.ends_with('"')) value.remove_suffix(1);
                         constexpr std::string_view kHome = "HOME=";
                         if (!value.starts_with(kHome)) return std::nullopt;
                         return std::string(value.substr(kHome.size()));
                       });
}

boost::asio::awaitable<std::optional<std::string>> systemd_user() {
  ProgramCall call{
      "systemctl", {"show", "tesmari.service", "--property=User", "--value"}, kSystemctlLimit};
  const auto run = co_await run_captured(std::move(call));
  if (!succeeded(run)) co_return std::nullopt;
  const std::string_view user = util::trim_white_space(run->out);
  if (user.empty()) co_return std::nullopt;
  co_return std::string(user);
}

}  // namespace

boost::asio::awaitable<std::string> service_user(const DoctorPaths& paths) {
  if (auto user = drop_in_user(paths)) co_return *user;
  if (auto user = co_await systemd_user()) co_return *user;
  if (auto user = util::env_text("USERNAME")) co_return *user;
  if (auto user = util::env_text("USER")) co_return *user;
  co_return "root";
}

boost::asio::awaitable<std::filesystem::path> service_home(const DoctorPaths& paths) {
  const std::string user = co_await service_user(paths);
  if (auto home = drop_in_home(paths)) co_return util::utf8_path(*home);
  co_return paths.home_root / util::utf8_path(user);
}

}  // namespace tesmari::cli::doctor
