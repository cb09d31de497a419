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
#include "cli/doctor/find_on_path.hpp"
#include "cli/doctor/find_vllm.hpp"
#include "cli/doctor/program_file_facts.hpp"
#include "cli/doctor/service_account.hpp"
#include "cli/doctor/service_control.hpp"
#include "cli/doctor/system_account.hpp"
#include "cli/doctor/wrapper_script.hpp"
#include "platform/file_system.hpp"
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
  return fs::exists(platform::status(path, error));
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
  if (find_on_path("setfacl")) co_return true;
  console.write_out("  Installing acl package...\n");
  ProgramCall install = sudo_call({"apt-get", "install", "-y", "acl"}, kPackageLimit);
  co_await run_shown(std::move(install));
  if (find_on_path("setfacl")) co_return true;
  console.write_err("  Error: setfacl not available. Install with: sudo apt install acl\n");
  co_return false;
}

// One command of the grant, with the progress line shown before it runs.
struct GrantStep {
  std::string before;
  CheckedStep step;
};

// The commands of the grant, worked out before any of them runs, then run in order.
// One loop over plain data: built with g++ 12, the same work as a chain of coroutines
// that await each other crashed.
class GrantPlan {
 public:
  GrantPlan(std::string user, fs::path home_root)
      : user_(std::move(user)), home_root_(std::move(home_root)) {}

  const std::vector<GrantStep>& steps() const { return steps_; }

  // The folders leading to `path`, then `perms` on it (recursively for folders of many
  // files), with `before` shown first.
  void grant(const fs::path& path, std::string_view perms, bool recursive,
             std::string before = {}) {
    for (ProgramCall& call : grant_traverse(path, user_, home_root_)) add(std::move(call), before);
    add(recursive ? setfacl_recursive(path, perms, user_) : setfacl(path, perms, user_), before);
  }

  // "sudo -n -u USER ARGS": the entry point's folder belongs to the service user, so
  // what is placed there is placed as that user.
  void as_service_user(std::vector<std::string> args, std::string before = {},
                       std::string what = {}) {
    args.insert(args.begin(), {"-u", user_});
    CheckedStep step = checked_step(sudo_call(std::move(args), kStepLimit));
    if (!what.empty()) step.what = std::move(what);
    steps_.push_back(GrantStep{std::move(before), std::move(step)});
  }

 private:
  void add(ProgramCall call, std::string& before) {
    steps_.push_back(GrantStep{std::move(before), checked_step(std::move(call))});
    before.clear();
  }

  std::string user_;
  fs::path home_root_;
  std::vector<GrantStep> steps_;
};

// The program and the interpreter its "#!" line names, when that exists.
void plan_program(GrantPlan& plan, const fs::path& target) {
  plan.grant(target, "rx", false);
  const auto line = first_line(target);
  if (!line || !line->starts_with("#!")) return;
  const fs::path interpreter =
      util::utf8_path(util::trim_white_space(std::string_view(*line).substr(2)));
  if (path_exists(interpreter)) plan.grant(interpreter, "rx", false);
}

// The owner's virtual environments and model-hub cache.
void plan_owner_files(GrantPlan& plan, const fs::path& owner) {
  for (std::string_view dir : kVenvDirs) {
    const fs::path venv = owner / dir;
    if (!path_exists(venv)) continue;
    plan.grant(venv, "rX", true,
               fmt::format("  Granting access to venv: {}\n", util::path_text(venv)));
  }
  const fs::path cache = owner / ".cache" / "huggingface";
  if (path_exists(cache))
    plan.grant(cache, "rwX", true, "  Granting access to HuggingFace cache...\n");
}

// Writes the script next to the link and renames it over the link.
void plan_wrapper(GrantPlan& plan, const fs::path& owner, const fs::path& program,
                  const fs::path& link_path) {
  const fs::path site_packages = owner / ".local" / "lib";
  if (path_exists(site_packages)) {
    plan.grant(site_packages, "rX", true,
               fmt::format("  Granting access to user site-packages: {}\n",
                           util::path_text(site_packages)));
  }
  const std::string staged = arg(link_path.parent_path() / ".vllm.tesmari-new");
  // The script travels as an argument: the command text itself is fixed.
  plan.as_service_user({"bash", "-c", "printf '%s' \"$1\" > \"$2\"", "tesmari-wrapper",
                        wrapper_script(owner, program), staged},
                       fmt::format("  Creating wrapper script at {}\n", util::path_text(link_path)),
                       fmt::format("writing the wrapper script to {}", staged));
  plan.as_service_user({"chmod", "+x", staged});
  plan.as_service_user({"mv", "-fT", staged, arg(link_path)});
}

boost::asio::awaitable<bool> run_plan(Console& console, const GrantPlan& plan) {
  const std::vector<GrantStep>& steps = plan.steps();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].before.empty()) console.write_out(steps[i].before);
    const bool done = co_await run_checked_step(console, steps[i].step);
    if (!done) co_return false;
  }
  co_return true;
}

}  // namespace

boost::asio::awaitable<void> grant_vllm_access(Console& console, const DoctorPaths& paths,
                                               std::string program) {
  std::error_code error;
  const fs::path given = fs::absolute(util::utf8_path(program), error);
  if (error || !path_exists(given)) {
    console.write_err(fmt::format("  Error: {} not found.\n", program));
    co_return;
  }
  const std::string user = co_await service_user(paths);
  if (const auto refusal = user_refusal(user)) {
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
  const bool have_setfacl = co_await ensure_setfacl(console);
  if (!have_setfacl) co_return;

  GrantPlan plan(user, paths.home_root);
  plan_program(plan, target);
  if (owner) plan_owner_files(plan, *owner);
  plan.as_service_user({"mkdir", "-p", arg(link_path.parent_path())});
  if (system_python) {
    plan_wrapper(plan, *owner, given, link_path);
  } else {
    plan.as_service_user({"ln", "-sfT", arg(target), arg(link_path)});
  }
  console.write_out(fmt::format("  Granting service user ({}) access...\n", user));
  const bool placed = co_await run_plan(console, plan);
  if (!placed) co_return;
  if (!system_python) {
    console.write_out(
        fmt::format("  Symlinked {} -> {}\n", util::path_text(link_path), util::path_text(target)));
  }
  console.write_out(restart_hint());
}

}  // namespace tesmari::cli::doctor
