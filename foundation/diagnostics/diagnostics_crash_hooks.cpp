#include "foundation/diagnostics/diagnostics_crash_hooks.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "foundation/diagnostics/log_text_escape.h"

namespace vell {
namespace {

constexpr int kMaxBacktraceFrames = 64;
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Written while the hooks are installed, read by the hooks without locks.
std::atomic<int> g_crash_descriptor{-1};
std::atomic<int> g_signal_reported{0};
std::terminate_handler g_previous_terminate = nullptr;

static_assert(std::atomic<int>::is_always_lock_free, "crash hooks need a lock-free flag");

// Writes the whole piece, repeating after EINTR and partial writes; gives
// up on any other error. Async-signal-safe.
void WritePiece(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (written == 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void WriteText(int fd, const char* text) { WritePiece(fd, text, std::strlen(text)); }

// Writes `text` with its control bytes escaped, without allocating.
void WriteEscaped(int fd, const char* text) {
  const char* run = text;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!IsLogControlByte(c)) continue;
    WritePiece(fd, run, static_cast<std::size_t>(p - run));
    char escape[kMaxLogEscapeLength];
    WritePiece(fd, escape, EscapeLogControlByte(c, escape));
    run = p + 1;
  }
  WriteText(fd, run);
}

// Decimal text of a non-negative number, by hand: no library formatting is
// safe inside a signal handler.
void WriteDecimal(int fd, int value) {
  char digits[16];
  std::size_t count = 0;
  unsigned int rest = value < 0 ? 0u : static_cast<unsigned int>(value);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0 && count < sizeof(digits));
  char text[16];
  for (std::size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  WritePiece(fd, text, count);
}

void WriteBacktrace(int fd) {
  void* frames[kMaxBacktraceFrames];
  const int count = ::backtrace(frames, kMaxBacktraceFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  WriteText(fd, "category=diag.crash event=backtrace_end\n");
}

void SignalTrampoline(int signal_number, siginfo_t*, void*) { DiagnosticsSignalHook(signal_number); }

}  // namespace

void DiagnosticsTerminateHook() {
  const int fd = g_crash_descriptor.load(std::memory_order_relaxed);
  if (fd >= 0) {
    WriteText(fd, "\ncategory=diag.crash kind=terminate\n");
    const char* detail = "unknown";
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        detail = e.what();
      } catch (...) {
        detail = "non-std exception";
      }
    }
    WriteText(fd, "category=diag.crash event=exception detail=\"");
    WriteEscaped(fd, detail != nullptr ? detail : "");
    WriteText(fd, "\"\n");
    WriteBacktrace(fd);
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void DiagnosticsSignalHook(int signal_number) {
  const int fd = g_crash_descriptor.load(std::memory_order_relaxed);
  if (fd >= 0 && g_signal_reported.exchange(1) == 0) {
    WriteText(fd, "\ncategory=diag.crash kind=signal signal=");
    WriteDecimal(fd, signal_number);
    WriteText(fd, "\n");
    WriteBacktrace(fd);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void InstallDiagnosticsCrashHooks(int descriptor) {
  // The first backtrace() loads the unwinder, which allocates: do it now
  // rather than inside a signal handler.
  void* warm_up[1];
  (void)::backtrace(warm_up, 1);

  g_crash_descriptor.store(descriptor, std::memory_order_relaxed);
  const std::terminate_handler previous = std::set_terminate(&DiagnosticsTerminateHook);
  if (previous != &DiagnosticsTerminateHook) g_previous_terminate = previous;

  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = &SignalTrampoline;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  for (const int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);
}

void DisarmDiagnosticsCrashHooks() { g_crash_descriptor.store(-1, std::memory_order_relaxed); }

}  // namespace vell
