// The service entry: its status reports, its control handler called directly, and the
// service run by the service manager (sc create, start, stop).
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "checks.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "run_async.hpp"
#include "windows_svc/control_handler.hpp"
#include "windows_svc/run_service.hpp"
#include "windows_svc/service_host.hpp"
#include "windows_svc/service_origin.hpp"
#include "windows_svc/service_status.hpp"
#include "windows_svc/shutdown_notify.hpp"

namespace tesmari::windows_tests {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A task that waits on an io_context polled by the check, and tells whether it has ended.
class Waiter {
 public:
  Waiter(asio::io_context& context, asio::awaitable<void> wait) : context_(context) {
    asio::co_spawn(context, std::move(wait), [this](std::exception_ptr) { ended_ = true; });
    run_ready_work();
  }
  // Runs what is ready on the context, without waiting, and answers whether the wait has
  // ended by then.
  bool ended() {
    run_ready_work();
    return ended_;
  }

 private:
  void run_ready_work() {
    context_.restart();
    context_.poll();
  }

  asio::io_context& context_;
  bool ended_ = false;
};

DWORD control(DWORD code) {
  return windows_svc::control_handler(code, 0, nullptr, nullptr);
}

struct Sc {
  std::uint32_t code = 0xFFFFFFFF;
  std::string output;
};

// Runs Windows's own sc.exe with `args` and captures what it prints on either stream.
Sc run_sc(std::vector<std::string> args) {
  asio::io_context context;
  Sc result;
  run_within(context, 60s, [&]() -> asio::awaitable<void> {
    platform::SpawnRequest request;
    request.program = "sc";
    request.args = std::move(args);
    auto child =
        co_await platform::ChildProcess::spawn(co_await asio::this_coro::executor, request);
    if (!child) co_return;
    std::array pipes{child->take_stdout(), child->take_stderr()};
    for (auto& pipe : pipes) {
      std::array<char, 4096> buffer;
      while (const std::size_t n = co_await pipe->read_some(buffer)) {
        result.output.append(buffer.data(), n);
      }
    }
    auto status = co_await child->wait();
    if (status) result.code = status->value;
  }());
  return result;
}

// The service's status once its state is `state`, or its last status after `limit`.
SERVICE_STATUS_PROCESS await_state(SC_HANDLE service, DWORD state, std::chrono::seconds limit) {
  SERVICE_STATUS_PROCESS status{};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The service manager offers no wait for a state that Wine is known to keep; ask again
  // until the state is reached or the limit has passed.
  while (std::chrono::steady_clock::now() < deadline) {
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof(status), &needed) &&
        status.dwCurrentState == state) {
      break;
    }
    Sleep(20);
  }
  return status;
}

std::string service_command_line(std::string_view role) {
  return "\"" + platform::path_bytes(self()) + "\" " + std::string(role);
}

// One run of the service started with `role`, from sc create to sc delete; answers its
// Stopped status.
SERVICE_STATUS_PROCESS run_service_once(Check& check, SC_HANDLE manager, std::string_view role,
                                        bool stop_it) {
  SERVICE_STATUS_PROCESS stopped{};
  const std::string what = std::string(role) + ": ";
  const Sc created = run_sc({"create", "tesmari", "binPath=", service_command_line(role)});
  if (!check.expect(created.code == 0, what + "sc create: " + created.output)) return stopped;
  SC_HANDLE service =
      OpenServiceW(manager, windows_svc::kServiceName,
                   SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_PAUSE_CONTINUE);
  const Sc started = run_sc({"start", "tesmari"});
  check.expect(started.code == 0,
               what + "sc start: " + std::to_string(started.code) + " " + started.output);
  if (service != nullptr && stop_it) {
    const SERVICE_STATUS_PROCESS running = await_state(service, SERVICE_RUNNING, 30s);
    check.expect(running.dwCurrentState == SERVICE_RUNNING, what + "the service runs");
    check.expect(
        running.dwServiceType == SERVICE_WIN32_OWN_PROCESS &&
            running.dwControlsAccepted == (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN),
        what + "Running names an own process accepting Stop and Preshutdown");
    SERVICE_STATUS ignored{};
    check.expect(ControlService(service, SERVICE_CONTROL_INTERROGATE, &ignored),
                 what + "Interrogate is answered");
    check.expect(!ControlService(service, SERVICE_CONTROL_PAUSE, &ignored),
                 what + "Pause is refused");
    const Sc stopping = run_sc({"stop", "tesmari"});
    check.expect(stopping.code == 0, what + "sc stop: " + stopping.output);
  }
  if (service != nullptr) {
    stopped = await_state(service, SERVICE_STOPPED, 30s);
    check.expect(stopped.dwCurrentState == SERVICE_STOPPED, what + "the service stops");
    CloseServiceHandle(service);
  }
  const Sc deleted = run_sc({"delete", "tesmari"});
  check.expect(deleted.code == 0, what + "sc delete: " + deleted.output);
  return stopped;
}

}  // namespace

void check_status_reports(Check& check) {
  const SERVICE_STATUS running = windows_svc::running_status();
  check.expect(running.dwServiceType == SERVICE_WIN32_OWN_PROCESS &&
                   running.dwCurrentState == SERVICE_RUNNING &&
                   running.dwControlsAccepted == 0x101 && running.dwWin32ExitCode == 0 &&
                   running.dwServiceSpecificExitCode == 0 && running.dwCheckPoint == 0 &&
                   running.dwWaitHint == 0,
               "Running: own process, accepting Stop and Preshutdown, all codes 0");
  struct Case {
    const char* name;
    windows_svc::ServiceExit exit;
    DWORD win32_code;
    DWORD specific_code;
  };
  const std::array cases{
      Case{"a clean stop", windows_svc::ServiceExit::clean(), NO_ERROR, 0},
      Case{"a failed daemon",
           windows_svc::ServiceExit::service_specific(windows_svc::kDaemonFailedExitCode),
           ERROR_SERVICE_SPECIFIC_ERROR, windows_svc::kDaemonFailedExitCode},
      Case{"a system error", windows_svc::ServiceExit::system(ERROR_ACCESS_DENIED),
           ERROR_ACCESS_DENIED, 0},
  };
  for (const Case& c : cases) {
    const SERVICE_STATUS stopped = windows_svc::stopped_status(c.exit);
    check.expect(stopped.dwServiceType == SERVICE_WIN32_OWN_PROCESS &&
                     stopped.dwCurrentState == SERVICE_STOPPED && stopped.dwControlsAccepted == 0 &&
                     stopped.dwWin32ExitCode == c.win32_code &&
                     stopped.dwServiceSpecificExitCode == c.specific_code &&
                     stopped.dwCheckPoint == 0 && stopped.dwWaitHint == 0,
                 std::string("Stopped after ") + c.name);
  }
}

void check_control_handler(Check& check) {
  asio::io_context context;
  // One waiter of the notification as it is, one of the daemon's latched wait.
  Waiter notified(context, windows_svc::shutdown_notify().wait());
  Waiter shutting_down(context, windows_svc::wait_for_shutdown());

  struct Ignored {
    DWORD code;
    DWORD answer;
    const char* name;
  };
  const std::array ignored{
      Ignored{SERVICE_CONTROL_INTERROGATE, NO_ERROR, "Interrogate"},
      Ignored{SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED, "Pause"},
      Ignored{SERVICE_CONTROL_CONTINUE, ERROR_CALL_NOT_IMPLEMENTED, "Continue"},
      Ignored{SERVICE_CONTROL_SHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED, "Shutdown"},
      Ignored{SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED, "ParamChange"},
      Ignored{SERVICE_CONTROL_DEVICEEVENT, ERROR_CALL_NOT_IMPLEMENTED, "DeviceEvent"},
      Ignored{SERVICE_CONTROL_SESSIONCHANGE, ERROR_CALL_NOT_IMPLEMENTED, "SessionChange"},
      Ignored{128, ERROR_CALL_NOT_IMPLEMENTED, "user-defined 128"},
  };
  for (const Ignored& c : ignored) {
    check.expect(control(c.code) == c.answer,
                 std::string(c.name) + " answers " + std::to_string(c.answer));
    check.expect(!notified.ended() && !shutting_down.ended(),
                 std::string(c.name) + " wakes nothing");
  }

  check.expect(control(SERVICE_CONTROL_STOP) == NO_ERROR, "Stop answers 0");
  check.expect(notified.ended() && shutting_down.ended(), "Stop wakes the waiters");
  // The daemon may begin to wait only after the Stop, while it is still starting.
  Waiter late(context, windows_svc::wait_for_shutdown());
  check.expect(late.ended(), "a Stop before the daemon waits is not lost");

  Waiter notified_again(context, windows_svc::shutdown_notify().wait());
  check.expect(control(SERVICE_CONTROL_PRESHUTDOWN) == NO_ERROR, "Preshutdown answers 0");
  check.expect(notified_again.ended(), "Preshutdown wakes the waiters");
  check.expect(control(SERVICE_CONTROL_STOP) == NO_ERROR, "a second Stop answers 0");
}

void check_service_under_the_service_manager(Check& check) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!check.expect(manager != nullptr, "the service manager opens")) return;
  // What an interrupted earlier run may have left in this prefix.
  run_sc({"stop", "tesmari"});
  run_sc({"delete", "tesmari"});

  const SERVICE_STATUS_PROCESS served = run_service_once(check, manager, "service", true);
  check.expect(served.dwWin32ExitCode == NO_ERROR && served.dwServiceSpecificExitCode == 0,
               "a stopped service reports a clean exit");

  const SERVICE_STATUS_PROCESS failed = run_service_once(check, manager, "service-failing", false);
  check.expect(failed.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR &&
                   failed.dwServiceSpecificExitCode == windows_svc::kDaemonFailedExitCode,
               "a service whose start failed reports Stopped with its service-specific code, "
               "not a clean exit (" +
                   std::to_string(failed.dwWin32ExitCode) + ", " +
                   std::to_string(failed.dwServiceSpecificExitCode) + ")");
  CloseServiceHandle(manager);
}

// The service run above shows the other answer: its role starts only when it is told that
// the service manager started it.
void check_console_start_is_no_service(Check& check) {
  check.expect(!windows_svc::started_by_service_manager(),
               "a program started from the shell is not taken for a service");
}

}  // namespace tesmari::windows_tests
