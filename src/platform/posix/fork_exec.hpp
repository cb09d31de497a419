#pragma once
// Starting a program in a new session with fork and exec, for the process layer. Unlike
// posix_spawn this can give the child a parent-death signal, so that a back-end ends
// when the daemon is killed without a chance to clean up.
//
// Everything the child needs is prepared before the fork; between fork and exec the
// child calls only async-signal-safe functions. A failed exec (or set-up step) reaches
// the parent through a close-on-exec pipe, so the start answers the child's errno.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tesmari::platform::posix {

struct ExecPlan {
  // Tried in order with execve, as execvp walks PATH: the first that runs wins; a
  // permission error is remembered and answered when no later candidate runs.
  std::vector<std::string> program_paths;
  std::vector<std::string> argv;
  std::vector<std::string> envp;  // NAME=value
  std::optional<std::string> working_dir;
  // Descriptors made standard input, output and error; -1 leaves the stream inherited.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The child gets SIGKILL when the thread that forked it ends. Only for a thread that
  // lives as long as this process (see start_thread.hpp).
  bool dies_with_parent = false;
};

// The places `program` is run from: itself when it names a folder, else each folder of
// `search_path` (the PATH text; an empty entry is the working directory) joined with it.
std::vector<std::string> program_candidates(const std::string& program,
                                            const std::string& search_path);

// Forks, and in the child makes a new session, sets up the streams and the working
// directory, resets every signal's disposition and the signal mask, and runs the
// program with no descriptor of this process but its standard streams. Answers the
// child's PID, or the errno of whatever failed (in the parent or, before exec, in the
// child; such a child is reaped before the answer).
std::expected<pid_t, int> fork_exec(const ExecPlan& plan);

}  // namespace tesmari::platform::posix
