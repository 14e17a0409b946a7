#include "engine/compute/apply_backend_selection.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/compute/cpu_apply_backend.h"

namespace vell {
namespace {

constexpr const char* kOracleLine = "CPU apply oracle active [KESTRINE_CPU_APPLY_ORACLE_V1]\n";

std::string FallbackLine(const std::string& reason) {
  return "OpenCL unavailable (" + reason + "): running on the CPU backend\n";
}

// Runs `body` with standard error sent to a file and hands back what was
// written there.
template <typename Body>
std::string CaptureStderr(Body body) {
  std::fflush(stderr);
  std::FILE* file = std::tmpfile();
  const int saved = dup(fileno(stderr));
  dup2(fileno(file), fileno(stderr));
  body();
  std::fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

bool StatusIs(const BackendStatus& s, const std::string& backend, const std::string& state,
              const std::string& reason) {
  const bool same = s.backend == backend && s.state == state && s.reason == reason;
  if (!same) std::fprintf(stderr, "status (%s, %s, %s)\n", s.backend.c_str(), s.state.c_str(), s.reason.c_str());
  return same;
}

// The process-wide backend and status are created once per process, so
// every case runs in a child of its own.
struct EnvironmentCase {
  const char* name;
  const char* value;  // null: unset
  const char* state;
  const char* reason;
  bool fallbackLine;
};

TEST(ApplyBackendSelection, TheForceSwitchAndTheFallbackSetTheStatusOnceAtTheFirstRequest) {
  const EnvironmentCase cases[] = {
      {"1 forces", "1", "forced", "forced_by_env", false},
      {"10 forces", "10", "forced", "forced_by_env", false},
      {"0 does not", "0", "fallback", "unknown", true},
      {"true does not", "true", "fallback", "unknown", true},
      {"empty does not", "", "fallback", "unknown", true},
      {"unset does not", nullptr, "fallback", "unknown", true},
  };
  for (const EnvironmentCase& c : cases) {
    EXPECT_EXIT(
        {
          if (c.value) {
            ::setenv("KESTRINE_FORCE_CPU", c.value, 1);
          } else {
            ::unsetenv("KESTRINE_FORCE_CPU");
          }
          bool ok = StatusIs(GetBackendStatus(), "uninitialized", "pending", "not_requested");
          ApplyBackend* first = nullptr;
          const std::string written = CaptureStderr([&] {
            first = &GetApplyBackend();
            ::setenv("KESTRINE_FORCE_CPU", c.value && c.value[0] == '1' ? "0" : "1", 1);  // read once only
            ok = ok && &GetApplyBackend() == first;
          });
          ok = ok && StatusIs(GetBackendStatus(), "cpu", c.state, c.reason);
          ok = ok && written == (c.fallbackLine ? FallbackLine("unknown") : std::string()) + kOracleLine;
          ok = ok && first->BackendName() == "cpu" && first->UnavailableReason() == "cpu_backend" && !first->IsGpu();
          if (!ok) std::fprintf(stderr, "stderr was [%s]\n", written.c_str());
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

TEST(ApplyBackendSelection, RacingFirstCallersGetOneBackendFromOneCreation) {
  EXPECT_EXIT(
      {
        ::unsetenv("KESTRINE_FORCE_CPU");
        std::vector<ApplyBackend*> seen(8, nullptr);
        const std::string written = CaptureStderr([&] {
          std::vector<std::thread> threads;
          for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&seen, i] { seen[i] = &GetApplyBackend(); });
          }
          for (std::thread& t : threads) t.join();
        });
        bool ok = written == FallbackLine("unknown") + kOracleLine;
        for (ApplyBackend* b : seen) ok = ok && b == seen[0] && b != nullptr;
        ok = ok && StatusIs(GetBackendStatus(), "cpu", "fallback", "unknown");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A started GPU backend of the tests: only its name matters here.
class StartedGpuBackend final : public CpuApplyBackend {
 public:
  bool IsGpu() const override { return true; }
  std::string UnavailableReason() const override { return "none"; }
  std::string BackendName() const override { return "opencl"; }
};

TEST(ApplyBackendSelection, AnInjectedStartUpDecidesBetweenItsBackendAndTheCpuFallback) {
  EXPECT_EXIT(
      {
        ::unsetenv("KESTRINE_FORCE_CPU");
        bool ok = true;
        std::unique_ptr<ApplyBackend> backend;
        std::string written = CaptureStderr([&] {
          backend = CreateApplyBackend([](std::string& reason) -> std::unique_ptr<ApplyBackend> {
            reason.push_back('x');  // (GCC 12 misreads an assignment here)
            return nullptr;
          });
        });
        ok = ok && StatusIs(GetBackendStatus(), "cpu", "fallback", "x") && written == FallbackLine("x") + kOracleLine;
        ok = ok && backend->BackendName() == "cpu";

        // A second fallback in the same process writes its line no more.
        written = CaptureStderr([&] {
          backend = CreateApplyBackend([](std::string&) -> std::unique_ptr<ApplyBackend> { return nullptr; });
        });
        ok = ok && StatusIs(GetBackendStatus(), "cpu", "fallback", "unknown") && written == kOracleLine;

        written = CaptureStderr([&] {
          backend = CreateApplyBackend([](std::string&) -> std::unique_ptr<ApplyBackend> {
            return std::make_unique<StartedGpuBackend>();
          });
        });
        ok = ok && StatusIs(GetBackendStatus(), "opencl", "ready", "none") && backend->IsGpu();
        ok = ok && written == kOracleLine;  // the test backend's own construction

        // The switch wins over any start-up, which then never runs.
        ::setenv("KESTRINE_FORCE_CPU", "1", 1);
        bool started = false;
        written = CaptureStderr([&] {
          backend = CreateApplyBackend([&started](std::string&) -> std::unique_ptr<ApplyBackend> {
            started = true;
            return std::make_unique<StartedGpuBackend>();
          });
        });
        ok = ok && !started && StatusIs(GetBackendStatus(), "cpu", "forced", "forced_by_env") &&
             written == kOracleLine && backend->BackendName() == "cpu";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vell
