#include "cli/doctor/grant_vllm_access.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "cli/doctor/acl_grants.hpp"
#include "cli/doctor/checked_step.hpp"
#include "cli/doctor/find_vllm.hpp"
#include "cli/doctor/program_file_facts.hpp"
#include "cli/doctor/service_account.hpp"
#include "cli/doctor/service_control.hpp"
#include "cli/doctor/system_account.hpp"
#include "cli/doctor/wrapper_script.hpp"
#include "platform/platform.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::doctor {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kStepLimit{30000};
constexpr std::chrono::milliseconds kPackageLimit{600000};

// The virtual environments a user's vLLM may live in, relative to the user's home, and
// the program inside each.
constexpr std::array<std::string_view, 3> kVenvDirs = {
    ".local/share/uv/tools/vllm", ".local/share/pipx/venvs/vllm", ".local/pipx/venvs/vllm"};

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string arg(const fs::path& path) {
  return platform::path_bytes(path);
}

// Why the grant must not run for `user`; nothing when it may.
std::optional<std::string> user_refusal(const std::string& user) {
  if (user.empty()) {
    return "  Error: the tesmari service user is empty; no access was granted.\n";
  }
  if (user == "root") {
    return "  Error: the tesmari service runs as root; no access was granted.\n";
  }
  if (!account_exists(user)) {
    return fmt::format("  Error: the tesmari service user ({}) does not exist on this system.\n",
                       user);
  }
  return std::nullopt;
}

// A script in the owner's own virtual environments that runs under an interpreter of
// its own (not the system Python). Other users' homes are never searched.
std::optional<fs::path> venv_entry_point(const std::optional<fs::path>& owner) {
  if (!owner) return std::nullopt;
  for (std::string_view dir : kVenvDirs) {
    const fs::path candidate = *owner / dir / "bin" / "vllm";
    if (!path_exists(candidate)) continue;
    const auto line = first_line(candidate);
    if (line && line->starts_with("#!") && !runs_system_python(candidate)) return candidate;
  }
  return std::nullopt;
}

// setfacl on PATH, after installing the acl package when it is missing.
boost::asio::awaitable<bool> ensure_setfacl(Console& console) {
  if (platform::find_program("setfacl")) co_return true;
  console.write_out("  Installing acl package...\n");
  ProgramCall install = sudo_call({"apt-get", "install", "-y", "acl"}, kPackageLimit);
  co_await run_shown(std::move(install));
  if (platform::find_program("setfacl")) co_return true;
  console.write_err("  Error: setfacl not available. Install with: sudo apt install acl\n");
  co_return false;
}

struct Grant {
  Console& console;
  const DoctorPaths& paths;
  std::string user;

  boost::asio::awaitable<bool> traverse_and(const fs::path& path, std::string_view perms) {
    if (!co_await grant_traverse(console, path, user, paths.home_root)) co_return false;
    co_return co_await setfacl(console, path, perms, user);
  }

  boost::asio::awaitable<bool> traverse_and_recursive(const fs::path& path,
                                                      std::string_view perms) {
    if (!co_await grant_traverse(console, path, user, paths.home_root)) co_return false;
    co_return co_await setfacl_recursive(console, path, perms, user);
  }

  // The program and the interpreter its "#!" line names, when that exists.
  boost::asio::awaitable<bool> program(const fs::path& target) {
    if (!co_await traverse_and(target, "rx")) co_return false;
    const auto line = first_line(target);
    if (!line || !line->starts_with("#!")) co_return true;
    const fs::path interpreter =
        util::utf8_path(util::trim_white_space(std::string_view(*line).substr(2)));
    if (!path_exists(interpreter)) co_return true;
    co_return co_await traverse_and(interpreter, "rx");
  }

  // The owner's virtual environments and model-hub cache.
  boost::asio::awaitable<bool> owner_files(const fs::path& owner) {
    for (std::string_view dir : kVenvDirs) {
      const fs::path venv = owner / dir;
      if (!path_exists(venv)) continue;
      console.write_out(fmt::format("  Granting access to venv: {}\n", util::path_text(venv)));
      if (!co_await traverse_and_recursive(venv, "rX")) co_return false;
    }
    const fs::path cache = owner / ".cache" / "huggingface";
    if (!path_exists(cache)) co_return true;
    console.write_out("  Granting access to HuggingFace cache...\n");
    co_return co_await traverse_and_recursive(cache, "rwX");
  }

  ProgramCall as_user(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-u", user});
    return sudo_call(std::move(args), kStepLimit);
  }

  boost::asio::awaitable<bool> link(const fs::path& target, const fs::path& link_path) {
    ProgramCall call = as_user({"ln", "-sfT", arg(target), arg(link_path)});
    if (!co_await run_checked_step(console, std::move(call))) co_return false;
    console.write_out(fmt::format("  Symlinked {} -> {}\n", util::path_text(link_path),
                                  util::path_text(target)));
    co_return true;
  }

  // Writes the script next to the link and renames it over the link.
  boost::asio::awaitable<bool> wrapper(const fs::path& owner, const fs::path& program,
                                       const fs::path& link_path) {
    const fs::path site_packages = owner / ".local" / "lib";
    if (path_exists(site_packages)) {
      console.write_out(fmt::format("  Granting access to user site-packages: {}\n",
                                    util::path_text(site_packages)));
      if (!co_await traverse_and_recursive(site_packages, "rX")) co_return false;
    }
    console.write_out(fmt::format("  Creating wrapper script at {}\n", util::path_text(link_path)));
    const std::string staged = arg(link_path.parent_path() / ".vllm.tesmari-new");
    // The script travels as an argument: the command text itself is fixed.
    auto write = as_user({"bash", "-c", "printf '%s' \"$1\" > \"$2\"", "tesmari-wrapper",
                          wrapper_script(owner, program), staged});
    if (!co_await run_checked_step(console, std::move(write),
                                   fmt::format("writing the wrapper script to {}", staged))) {
      co_return false;
    }
    ProgramCall make_runnable = as_user({"chmod", "+x", staged});
    if (!co_await run_checked_step(console, std::move(make_runnable))) co_return false;
    ProgramCall replace = as_user({"mv", "-fT", staged, arg(link_path)});
    co_return co_await run_checked_step(console, std::move(replace));
  }
};

}  // namespace

boost::asio::awaitable<void> grant_vllm_access(Console& console, const DoctorPaths& paths,
                                               std::string program) {
  std::error_code error;
  const fs::path given = fs::absolute(util::utf8_path(program), error);
  if (error || !path_exists(given)) {
    console.write_err(fmt::format("  Error: {} not found.\n", program));
    co_return;
  }
  std::string user = co_await service_user(paths);
  Grant grant{console, paths, std::move(user)};
  if (const auto refusal = user_refusal(grant.user)) {
    console.write_err(*refusal);
    co_return;
  }
  const fs::path link_path = user_vllm_program(co_await service_home(paths));

  const bool system_python = runs_system_python(given);
  fs::path target = given;
  if (system_python) {
    if (const auto venv = venv_entry_point(owner_home(given, paths.home_root))) {
      console.write_out(fmt::format("  Found venv entrypoint: {}\n", util::path_text(*venv)));
      target = *venv;
    }
  }
  const auto owner = owner_home(target, paths.home_root);
  if (system_python && !owner) {
    console.write_err(fmt::format("  Error: cannot determine owner home directory for {}\n",
                                  util::path_text(given)));
    co_return;
  }
  if (!co_await ensure_setfacl(console)) co_return;

  console.write_out(fmt::format("  Granting service user ({}) access...\n", grant.user));
  if (!co_await grant.program(target)) co_return;
  if (owner) {
    if (!co_await grant.owner_files(*owner)) co_return;
  }
  ProgramCall make_dir =
      sudo_call({"-H", "-u", grant.user, "mkdir", "-p", arg(link_path.parent_path())}, kStepLimit);
  if (!co_await run_checked_step(console, std::move(make_dir))) co_return;
  bool placed = false;
  if (system_python) {
    placed = co_await grant.wrapper(*owner, given, link_path);
  } else {
    placed = co_await grant.link(target, link_path);
  }
  if (placed) console.write_out(restart_hint());
}

}  // namespace tesmari::cli::doctor
