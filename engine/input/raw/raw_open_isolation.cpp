#include "engine/input/raw/raw_open_isolation.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "engine/input/reasons/input_reasons.h"
#include "foundation/diagnostics/structured_event_log.h"

extern char** environ;

namespace vell {
namespace {

constexpr int kProbeOpened = 0;
constexpr int kProbeRefused = 10;
constexpr auto kProbeTimeLimit = std::chrono::seconds(20);
constexpr std::size_t kVerdictLimit = 65536;
constexpr const char* kProbeName = "kestrine-raw-probe";

using Identity = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;

struct Verdict {
  bool safe = false;
  std::string detail;
};

std::mutex verdictMutex;
std::map<Identity, Verdict>& Verdicts() {
  static std::map<Identity, Verdict> verdicts;
  return verdicts;
}
std::atomic<std::uint64_t> probeRuns{0};

bool ReadIdentity(const std::string& path, Identity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  identity = Identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_size),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
  return true;
}

bool Executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// Beside the running program first, then where the build put it.
const std::string& ProbePath() {
  static const std::string path = [] {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
      const std::string beside = (self.parent_path() / kProbeName).string();
      if (Executable(beside)) return beside;
    }
#ifdef VELL_RAW_PROBE_BUILD_PATH
    if (Executable(VELL_RAW_PROBE_BUILD_PATH)) return std::string(VELL_RAW_PROBE_BUILD_PATH);
#endif
    return std::string();
  }();
  return path;
}

// Releases the spawn attributes and file actions on every return.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actionsReady = false;
  bool attributesReady = false;
  ~SpawnSetup() {
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    if (attributesReady) posix_spawnattr_destroy(&attributes);
  }
};

void LogProbeUnavailable(const std::string& why) {
  static std::once_flag once;
  std::call_once(once, [&] { EmitStructuredEvent("input.raw_probe", {{"event", "unavailable"}, {"detail", why}}); });
}

// Runs the probe on `path` and waits for it, killing it past the time limit.
Verdict RunProbe(const std::string& path) {
  const std::string& probe = ProbePath();
  if (probe.empty()) {
    LogProbeUnavailable("probe executable not found");
    return Verdict{true, "probe unavailable"};
  }
  SpawnSetup setup;
  setup.actionsReady = posix_spawn_file_actions_init(&setup.actions) == 0;
  setup.attributesReady = posix_spawnattr_init(&setup.attributes) == 0;
  if (!setup.actionsReady || !setup.attributesReady) return Verdict{true, "probe setup failed"};
  // The child reads nothing and says nothing: its exit status is its answer.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string probeArgument = probe;
  std::string pathArgument = path;
  char* argv[] = {probeArgument.data(), pathArgument.data(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, probe.c_str(), &setup.actions, &setup.attributes, argv, environ);
  if (spawned != 0) {
    LogProbeUnavailable("posix_spawn errno=" + std::to_string(spawned));
    return Verdict{true, "probe could not start"};
  }
  probeRuns.fetch_add(1, std::memory_order_relaxed);

  const auto deadline = std::chrono::steady_clock::now() + kProbeTimeLimit;
  auto pause = std::chrono::microseconds(50);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return Verdict{false, "probe wait failed errno=" + std::to_string(errno)};
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return Verdict{false, "probe timed out"};
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == kProbeOpened) return Verdict{true, "probe opened the file"};
    if (code == kProbeRefused) return Verdict{true, "libraw refused the file in the probe"};
    return Verdict{false, "probe exited with status " + std::to_string(code)};
  }
  if (WIFSIGNALED(status)) return Verdict{false, "probe killed by signal " + std::to_string(WTERMSIG(status))};
  return Verdict{false, "probe ended abnormally"};
}

}  // namespace

RawOpenIsolation IsolateRawOpen(const std::string& path) {
  RawOpenIsolation result;
  Identity identity;
  const bool known = ReadIdentity(path, identity);
  if (known) {
    std::lock_guard<std::mutex> lock(verdictMutex);
    const auto found = Verdicts().find(identity);
    if (found != Verdicts().end()) {
      result.safe = found->second.safe;
      result.detail = found->second.detail;
    }
  }
  if (result.detail.empty()) {
    const Verdict verdict = RunProbe(path);
    result.safe = verdict.safe;
    result.detail = verdict.detail;
    result.probed = true;
    if (known) {
      std::lock_guard<std::mutex> lock(verdictMutex);
      if (Verdicts().size() >= kVerdictLimit) Verdicts().clear();
      Verdicts()[identity] = verdict;
    }
  }
  if (!result.safe) result.reason = input_reason::kRawOpenFailed;
  return result;
}

void ForgetRawOpenVerdicts() {
  std::lock_guard<std::mutex> lock(verdictMutex);
  Verdicts().clear();
}

std::uint64_t RawOpenProbeRuns() { return probeRuns.load(std::memory_order_relaxed); }

}  // namespace vell
