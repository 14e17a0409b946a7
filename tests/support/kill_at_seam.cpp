#include "tests/support/kill_at_seam.h"

#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <string_view>

#include "platform/fault_seam.h"

namespace vell::testing {
namespace {

constexpr int kKilledExitCode = 9;

}  // namespace

int RunKilledAtSeamCall(int kill_at, const std::function<bool()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    int calls = 0;
    platform::SetFaultHook([&](std::string_view) {
      if (++calls == kill_at) ::_exit(kKilledExitCode);
      return 0;
    });
    bool done = false;
    try {
      done = work();
    } catch (...) {
      done = false;
    }
    platform::SetFaultHook({});
    const ssize_t ignored = ::write(pipe_fds[1], &calls, sizeof calls);
    (void)ignored;
    ::_exit(done ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  int calls = 0;
  const ssize_t got = ::read(pipe_fds[0], &calls, sizeof calls);
  ::close(pipe_fds[0]);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || !WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kKilledExitCode) return 0;
  return got == sizeof calls && WEXITSTATUS(status) == 0 ? calls : -1;
}

}  // namespace vell::testing
