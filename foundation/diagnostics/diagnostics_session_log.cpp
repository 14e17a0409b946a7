#include "foundation/diagnostics/diagnostics_session_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "build_info.h"
#include "foundation/diagnostics/diagnostic_clock.h"
#include "foundation/diagnostics/diagnostics_crash_hooks.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

constexpr const char* kAppFolderName = "Kestrine Ridadidi";
constexpr std::size_t kMaxWriteChunk = 2147483647;

std::string PaddedDecimal(int value, std::size_t width) {
  std::string digits = FormatInteger(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string FormatTimestamp(std::time_t now) {
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return "00000000-000000";
  return PaddedDecimal(local.tm_year + 1900, 4) + PaddedDecimal(local.tm_mon + 1, 2) +
         PaddedDecimal(local.tm_mday, 2) + "-" + PaddedDecimal(local.tm_hour, 2) +
         PaddedDecimal(local.tm_min, 2) + PaddedDecimal(local.tm_sec, 2);
}

std::string NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Writes everything, in chunks the kernel accepts, repeating after EINTR.
// Returns 0 or the error number (5 when the system gave none, or when a
// write returned 0 or more than asked).
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const std::size_t chunk = data.size() < kMaxWriteChunk ? data.size() : kMaxWriteChunk;
    const ssize_t written = ::write(fd, data.data(), chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (written == 0 || static_cast<std::size_t>(written) > chunk) return EIO;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Creates the missing folders of `path` with mode 0700 (each level, like
// mkdir -p). Existing levels are left as they are.
void CreateFolderChain(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
}

// Opens the log folder, creating it if needed. The folder itself must be a
// directory, not a symbolic link, and owned by this user. Returns the
// directory descriptor or -1.
int OpenPrivateFolder(const std::string& folder) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int dir = ::open(folder.c_str(), flags);
  if (dir < 0 && errno == ENOENT) {
    CreateFolderChain(folder);
    dir = ::open(folder.c_str(), flags);
  }
  if (dir < 0) return -1;
  struct stat info;
  if (::fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(dir);
    return -1;
  }
  return dir;
}

// Opens (creating) the session file in the folder for appending. Links are
// not followed, and only a regular file of this user is accepted.
int OpenSessionFile(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          0644);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

StructuredEvent SessionStartEvent(const std::string& pid, const std::string& time) {
  // Appended rather than concatenated: GCC 12's -Warray-bounds misreads the
  // inlined operator+ on a temporary under the sanitizer builds.
  std::string marker = "kestrine-build-id=";
  marker += VELL_BUILD_ID;
  StructuredEvent event;
  event.category = "diag.session";
  event.t_ms = ElapsedDiagnosticMs();
  event.fields = {
      {"event", "start"},
      {"app_version", VELL_APP_VERSION},
      {"build_id", VELL_BUILD_ID},
      {"build_marker", marker},
      {"platform", "linux"},
      {"pid", pid},
      {"time", time},
  };
  return event;
}

// The installed log. The holder destroys it at process exit; the listener
// reaches it only through this pointer, which the holder clears first.
std::atomic<DiagnosticsSessionLog*> g_session_log{nullptr};

struct SessionLogHolder {
  std::unique_ptr<DiagnosticsSessionLog> log;
  ~SessionLogHolder() {
    g_session_log.store(nullptr);
    DisarmDiagnosticsCrashHooks();
  }
};

SessionLogHolder& Holder() {
  static SessionLogHolder holder;
  return holder;
}

}  // namespace

DiagnosticsSessionLog::~DiagnosticsSessionLog() {
  std::lock_guard<std::mutex> lock(mutex);
  if (descriptor >= 0) ::close(descriptor);
}

std::string FormatDiagnosticTimestamp() { return FormatTimestamp(std::time(nullptr)); }

DiagnosticsLogFolders ChooseDiagnosticsLogFolders() {
  DiagnosticsLogFolders folders;
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (!error && !temp.empty()) {
    std::string name(kAppFolderName);
    name += '-';
    name += FormatUnsigned(::geteuid());
    folders.fallback = (temp / name / "logs").string();
  }

  const std::string override_dir = NonEmptyEnv("KESTRINE_DIAG_LOG_DIR");
  const std::string state_home = NonEmptyEnv("XDG_STATE_HOME");
  const std::string home = NonEmptyEnv("HOME");
  if (!override_dir.empty()) {
    folders.primary = override_dir;
  } else if (!state_home.empty() && state_home.front() == '/') {
    folders.primary = state_home + "/" + kAppFolderName + "/logs";
  } else if (!home.empty()) {
    folders.primary = home + "/.local/state/" + kAppFolderName + "/logs";
  } else {
    folders.primary = folders.fallback;
  }
  return folders;
}

bool WriteDiagnosticsSessionHeader(DiagnosticsSessionLog& log, const std::string& folder,
                                   const StructuredEvent* recovery, std::string_view trailing) {
  if (folder.empty()) return false;
  const int dir = OpenPrivateFolder(folder);
  if (dir < 0) return false;

  const std::string pid = FormatInteger(::getpid());
  const std::string time = FormatDiagnosticTimestamp();
  const std::string name = "kestrine-" + time + "-" + pid + ".log";
  const int fd = OpenSessionFile(dir, name);
  ::close(dir);
  if (fd < 0) return false;

  std::string header = FormatStructuredEventLine(SessionStartEvent(pid, time));
  if (recovery != nullptr) header += FormatStructuredEventLine(*recovery);
  if (WriteAll(fd, header) != 0 || WriteAll(fd, trailing) != 0) {
    ::close(fd);
    return false;
  }

  if (log.descriptor < 0) {
    log.descriptor = fd;
  } else {
    // Keep the descriptor number: the crash hooks hold it and follow the
    // move. dup3 keeps close-on-exec, which dup2 would clear.
    int result;
    do {
      result = ::dup3(fd, log.descriptor, O_CLOEXEC);
    } while (result < 0 && errno == EINTR);
    ::close(fd);
    if (result < 0) return false;
  }
  log.current_path = folder + "/" + name;
  log.open = true;
  return true;
}

void AppendSessionLogLine(DiagnosticsSessionLog& log, const StructuredEvent& event) {
  std::lock_guard<std::mutex> lock(log.mutex);
  if (!log.open) return;
  try {
    const std::string line = FormatStructuredEventLine(event);
    const int error = log.descriptor < 0 ? EBADF : WriteAll(log.descriptor, line);
    if (error == 0) return;
    log.open = false;
    if (log.fallback_used) return;
    log.fallback_used = true;
    if (log.fallback_folder.empty() || log.fallback_folder == log.primary_folder) return;
    StructuredEvent recovery;
    recovery.category = "diag.recovery";
    recovery.t_ms = ElapsedDiagnosticMs();
    recovery.fields = {{"event", "write_failed"}, {"errno", FormatInteger(error)}};
    WriteDiagnosticsSessionHeader(log, log.fallback_folder, &recovery, line);
  } catch (...) {
    log.open = false;
  }
}

void OpenDiagnosticsLog() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;

  const DiagnosticsLogFolders folders = ChooseDiagnosticsLogFolders();
  auto log = std::make_unique<DiagnosticsSessionLog>();
  log->primary_folder = folders.primary;
  log->fallback_folder = folders.fallback;
  if (!WriteDiagnosticsSessionHeader(*log, log->primary_folder, nullptr, {})) {
    log->fallback_used = true;
    if (!log->fallback_folder.empty() && log->fallback_folder != log->primary_folder) {
      StructuredEvent recovery;
      recovery.category = "diag.recovery";
      recovery.t_ms = 0;
      recovery.fields = {{"event", "primary_unavailable"}};
      WriteDiagnosticsSessionHeader(*log, log->fallback_folder, &recovery, {});
    }
  }

  DiagnosticsSessionLog* installed = log.get();
  Holder().log = std::move(log);
  g_session_log.store(installed);
  if (!installed->open) return;

  AddStructuredEventListener([](const StructuredEvent& event) {
    if (DiagnosticsSessionLog* current = g_session_log.load()) AppendSessionLogLine(*current, event);
  });
  InstallDiagnosticsCrashHooks(installed->descriptor);
}

std::string CurrentDiagnosticsLogPath() {
  DiagnosticsSessionLog* log = g_session_log.load();
  if (log == nullptr) return {};
  std::lock_guard<std::mutex> lock(log->mutex);
  return log->open ? log->current_path : std::string();
}

std::string CurrentDiagnosticsLogFolder() {
  const std::string path = CurrentDiagnosticsLogPath();
  if (path.empty()) return {};
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace vell
