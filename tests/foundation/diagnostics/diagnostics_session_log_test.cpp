#include "foundation/diagnostics/diagnostics_session_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_info.h"
#include "foundation/diagnostics/diagnostics_crash_hooks.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/text_format.h"
#include "tests/support/death_test_folder.h"
#include "tests/support/scoped_environment_variable.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using testing::DeathTestFolder;
using testing::ScopedEnvironmentVariable;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<fs::path> SessionFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
  return files;
}

unsigned Mode(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The exact diag.session line for this process, with its time stamp and
// local time left as patterns.
std::regex SessionLinePattern() {
  const std::string build_id = VELL_BUILD_ID;
  return std::regex("category=diag\\.session t_ms=[0-9]+ event=start app_version=" +
                    std::regex_replace(std::string(VELL_APP_VERSION), std::regex("\\."), "\\.") +
                    " build_id=" + build_id + " build_marker=kestrine-build-id=" + build_id +
                    " platform=linux pid=" + FormatInteger(::getpid()) + " time=([0-9]{8}-[0-9]{6})");
}

StructuredEvent TestEvent(const std::string& name) { return {"test.session", 5, {{"event", name}}}; }

std::string TestLine(const std::string& name) {
  return "category=test.session t_ms=5 event=" + name;
}

// A death-test child must not leave a core file behind.
void NoCoreFile() {
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

TEST(DiagnosticsLogFolders, ChosenFromEnvironmentWithPerUserFallback) {
  DeathTestFolder temp;
  ScopedEnvironmentVariable tmpdir("TMPDIR", temp.path().c_str());
  const std::string fallback =
      (temp.path() / ("Kestrine Ridadidi-" + FormatUnsigned(::geteuid())) / "logs").string();

  struct Case {
    const char* override_dir;
    const char* state_home;
    const char* home;
    std::string primary;
  };
  const std::vector<Case> cases = {
      {"/var/diag/here", "/state", "/home/u", "/var/diag/here"},
      {"relative/logs", nullptr, "/home/u", "relative/logs"},
      {"", "/state", "/home/u", "/state/Kestrine Ridadidi/logs"},
      {nullptr, "state-not-absolute", "/home/u", "/home/u/.local/state/Kestrine Ridadidi/logs"},
      {nullptr, "", "/home/u", "/home/u/.local/state/Kestrine Ridadidi/logs"},
      {nullptr, nullptr, "", fallback},
      {nullptr, nullptr, nullptr, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primary);
    ScopedEnvironmentVariable override_dir("KESTRINE_DIAG_LOG_DIR", c.override_dir);
    ScopedEnvironmentVariable state_home("XDG_STATE_HOME", c.state_home);
    ScopedEnvironmentVariable home("HOME", c.home);
    const DiagnosticsLogFolders folders = ChooseDiagnosticsLogFolders();
    EXPECT_EQ(folders.primary, c.primary);
    EXPECT_EQ(folders.fallback, fallback);
  }
}

TEST(DiagnosticsSessionHeader, CreatesPrivateFolderChainAndStartsFileWithSessionRecord) {
  DeathTestFolder temp;
  const fs::path folder = temp.path() / "state dir" / "nested" / "logs";
  DiagnosticsSessionLog log;
  ASSERT_TRUE(WriteDiagnosticsSessionHeader(log, folder.string(), nullptr, {}));

  EXPECT_EQ(Mode(temp.path() / "state dir"), 0700u);
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_TRUE(log.open);
  ASSERT_GE(log.descriptor, 0);
  EXPECT_TRUE(::fcntl(log.descriptor, F_GETFD) & FD_CLOEXEC);

  const auto files = SessionFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(log.current_path, files[0].string());
  const std::string name = files[0].filename().string();
  std::smatch name_match;
  ASSERT_TRUE(std::regex_match(name, name_match,
                               std::regex("kestrine-([0-9]{8}-[0-9]{6})-" + FormatInteger(::getpid()) + "\\.log")))
      << name;

  const auto lines = Lines(ReadFile(files[0]));
  ASSERT_EQ(lines.size(), 1u);
  std::smatch line_match;
  ASSERT_TRUE(std::regex_match(lines[0], line_match, SessionLinePattern())) << lines[0];
  EXPECT_EQ(line_match[1].str(), name_match[1].str());
}

TEST(DiagnosticsSessionHeader, RefusesFoldersThatAreNotPrivateDirectories) {
  DeathTestFolder temp;
  const fs::path plain_file = temp.path() / "plain";
  { std::ofstream(plain_file) << "x"; }
  const fs::path real = temp.path() / "real";
  fs::create_directories(real);
  const fs::path link = temp.path() / "link";
  fs::create_directory_symlink(real, link);

  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty folder name", ""},
      {"regular file", plain_file.string()},
      {"folder below a regular file", (plain_file / "logs").string()},
      {"symbolic link to a folder", link.string()},
  };
  if (::geteuid() == 0) {
    const fs::path foreign = temp.path() / "foreign";
    fs::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.emplace_back("folder of another user", foreign.string());
  }
  for (const auto& [what, folder] : cases) {
    SCOPED_TRACE(what);
    DiagnosticsSessionLog log;
    EXPECT_FALSE(WriteDiagnosticsSessionHeader(log, folder, nullptr, {}));
    EXPECT_FALSE(log.open);
    EXPECT_EQ(log.descriptor, -1);
  }
  EXPECT_TRUE(SessionFiles(real).empty());
}

TEST(DiagnosticsSessionHeader, DoesNotWriteThroughPlantedLink) {
  DeathTestFolder temp;
  const fs::path folder = temp.path() / "logs";
  fs::create_directories(folder);
  const fs::path target = temp.path() / "victim";
  { std::ofstream(target) << "keep\n"; }
  const std::string planted =
      (folder / ("kestrine-" + FormatDiagnosticTimestamp() + "-" + FormatInteger(::getpid()) + ".log")).string();
  fs::create_symlink(target, planted);

  DiagnosticsSessionLog log;
  const bool opened = WriteDiagnosticsSessionHeader(log, folder.string(), nullptr, {});
  EXPECT_EQ(ReadFile(target), "keep\n");
  // When the clock moved to the next second the file has another name.
  if (opened) {
    EXPECT_NE(log.current_path, planted);
  }
}

TEST(DiagnosticsSessionLog, WriteFailureMovesToFallbackOnceThenCloses) {
  DeathTestFolder temp;
  const fs::path primary = temp.path() / "primary";
  const fs::path fallback = temp.path() / "fallback";
  DiagnosticsSessionLog log;
  log.primary_folder = primary.string();
  log.fallback_folder = fallback.string();
  ASSERT_TRUE(WriteDiagnosticsSessionHeader(log, log.primary_folder, nullptr, {}));
  const int number = log.descriptor;
  const std::string primary_path = log.current_path;

  AppendSessionLogLine(log, TestEvent("before_failure"));
  // The disk fills up under the primary file.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_GE(::dup2(full, number), 0);
  AppendSessionLogLine(log, TestEvent("lost_line"));
  AppendSessionLogLine(log, TestEvent("after_recovery"));

  EXPECT_TRUE(log.open);
  EXPECT_TRUE(log.fallback_used);
  EXPECT_EQ(log.descriptor, number);
  EXPECT_EQ(fs::path(log.current_path).parent_path(), fallback);

  const auto primary_lines = Lines(ReadFile(primary_path));
  ASSERT_EQ(primary_lines.size(), 2u);
  EXPECT_EQ(primary_lines[1], TestLine("before_failure"));

  const auto fallback_lines = Lines(ReadFile(log.current_path));
  ASSERT_EQ(fallback_lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(fallback_lines[0], SessionLinePattern())) << fallback_lines[0];
  EXPECT_TRUE(std::regex_match(fallback_lines[1],
                               std::regex("category=diag\\.recovery t_ms=[0-9]+ event=write_failed errno=28")))
      << fallback_lines[1];
  EXPECT_EQ(fallback_lines[2], TestLine("lost_line"));
  EXPECT_EQ(fallback_lines[3], TestLine("after_recovery"));

  // A second failure closes the log for good.
  const std::string fallback_path = log.current_path;
  ASSERT_GE(::dup2(full, number), 0);
  AppendSessionLogLine(log, TestEvent("second_failure"));
  EXPECT_FALSE(log.open);
  const int reopened = ::open(fallback_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(::dup2(reopened, number), 0);
  ::close(reopened);
  AppendSessionLogLine(log, TestEvent("ignored"));
  EXPECT_EQ(Lines(ReadFile(fallback_path)).size(), 4u);
  EXPECT_EQ(SessionFiles(fallback).size(), 1u);
  ::close(full);
}

TEST(DiagnosticsSessionLog, WriteFailureWithoutUsableFallbackCloses) {
  DeathTestFolder temp;
  const fs::path primary = temp.path() / "primary";
  for (const std::string& fallback : {std::string(), primary.string()}) {
    SCOPED_TRACE(fallback);
    DiagnosticsSessionLog log;
    log.primary_folder = primary.string();
    log.fallback_folder = fallback;
    ASSERT_TRUE(WriteDiagnosticsSessionHeader(log, log.primary_folder, nullptr, {}));
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(::dup2(full, log.descriptor), 0);
    ::close(full);
    AppendSessionLogLine(log, TestEvent("lost"));
    EXPECT_FALSE(log.open);
    EXPECT_TRUE(log.fallback_used);
  }
}

TEST(OpenDiagnosticsLog, UnusablePrimaryFolderOpensFallbackWithRecoveryRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeathTestFolder temp;
  const fs::path not_a_folder = temp.path() / "not-a-folder";
  { std::ofstream(not_a_folder) << "x"; }
  const fs::path fallback = temp.path() / ("Kestrine Ridadidi-" + FormatUnsigned(::geteuid())) / "logs";

  EXPECT_EXIT(
      {
        ::setenv("KESTRINE_DIAG_LOG_DIR", not_a_folder.c_str(), 1);
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        OpenDiagnosticsLog();
        OpenDiagnosticsLog();  // later calls do nothing
        EmitStructuredEvent("test.after_open", {{"event", "written"}});
        std::exit(CurrentDiagnosticsLogFolder() == fallback.string() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  const auto files = SessionFiles(fallback);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Mode(fallback), 0700u);
  EXPECT_EQ(Mode(fallback.parent_path()), 0700u);
  const auto lines = Lines(ReadFile(files[0]));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_search(lines[0], std::regex("^category=diag\\.session t_ms=[0-9]+ event=start ")));
  EXPECT_EQ(lines[1], "category=diag.recovery t_ms=0 event=primary_unavailable");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("category=test\\.after_open t_ms=[0-9]+ event=written")));
}

TEST(OpenDiagnosticsLog, NoUsableFolderMeansNoLogAndNoHooks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeathTestFolder temp;
  // The per-user fallback folder's parent is a regular file, and the
  // configured folder is that same fallback.
  const fs::path blocked = temp.path() / ("Kestrine Ridadidi-" + FormatUnsigned(::geteuid()));
  { std::ofstream(blocked) << "x"; }

  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        ::setenv("KESTRINE_DIAG_LOG_DIR", (blocked / "logs").c_str(), 1);
        struct sigaction before {};
        ::sigaction(SIGSEGV, nullptr, &before);
        OpenDiagnosticsLog();
        struct sigaction after {};
        ::sigaction(SIGSEGV, nullptr, &after);
        const bool hooks = after.sa_sigaction != before.sa_sigaction ||
                           std::get_terminate() == &DiagnosticsTerminateHook;
        std::exit(CurrentDiagnosticsLogPath().empty() && CurrentDiagnosticsLogFolder().empty() && !hooks ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DiagnosticsCrashHooks, FatalSignalWritesOneRecordThenDiesOfThatSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeathTestFolder temp;
  const fs::path folder = temp.path() / "logs";

  EXPECT_EXIT(
      {
        NoCoreFile();
        ::setenv("KESTRINE_DIAG_LOG_DIR", folder.c_str(), 1);
        OpenDiagnosticsLog();
        EmitStructuredEvent("test.before_crash", {{"event", "running"}});
        ::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");

  const auto files = SessionFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  const std::string text = ReadFile(files[0]);
  EXPECT_NE(text.find(" event=running\n\ncategory=diag.crash kind=signal signal=11\n"), std::string::npos) << text;
  const std::string end = "category=diag.crash event=backtrace_end\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_EQ(text.find("kind=signal"), text.rfind("kind=signal"));
  // At least one backtrace line between the record and its end.
  const auto lines = Lines(text);
  const auto record = std::find(lines.begin(), lines.end(), "category=diag.crash kind=signal signal=11");
  ASSERT_NE(record, lines.end());
  EXPECT_GE(lines.end() - record, 3);
}

TEST(DiagnosticsCrashHooks, TerminateRecordsTheExceptionBeforeDying) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeathTestFolder temp;
  struct Case {
    const char* name;
    void (*terminate)();
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"no exception", [] { std::terminate(); }, "unknown"},
      {"integer", [] { try { throw 42; } catch (...) { std::terminate(); } }, "non-std exception"},
      {"standard exception with a line feed",
       [] { try { throw std::runtime_error("bad\ncategory=forged"); } catch (...) { std::terminate(); } },
       "bad\\ncategory=forged"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path folder = temp.path() / ("case" + FormatUnsigned(i));
    EXPECT_EXIT(
        {
          NoCoreFile();
          ::setenv("KESTRINE_DIAG_LOG_DIR", folder.c_str(), 1);
          OpenDiagnosticsLog();
          c.terminate();
        },
        ::testing::KilledBySignal(SIGABRT), "");

    const auto files = SessionFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadFile(files[0]);
    const std::string record = std::string("\ncategory=diag.crash kind=terminate\ncategory=diag.crash event=exception detail=\"") +
                               c.detail + "\"\n";
    EXPECT_NE(text.find(record), std::string::npos) << text;
    EXPECT_NE(text.find("category=diag.crash event=backtrace_end\n"), std::string::npos) << text;
    // abort() then reaches the signal hook as well.
    EXPECT_NE(text.find("\ncategory=diag.crash kind=signal signal=6\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vell
