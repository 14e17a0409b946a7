// Runs the real program: its session log at start-up and its crash record.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/death_test_folder.h"

extern char** environ;

namespace vell {
namespace {

namespace fs = std::filesystem;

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

// Starts the program offscreen with its session log in `log_folder`, output
// in `output_folder`. KESTRINE_REEXEC is left unset so that the program goes
// through its re-execution as a user's start does.
pid_t StartKestrine(const std::vector<std::string>& arguments, const fs::path& log_folder,
                    const fs::path& output_folder) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == "KESTRINE_REEXEC" || name == "KESTRINE_DIAG_LOG_DIR" || name == "KESTRINE_OBS_LOG_FILE" ||
        name == "QT_QPA_PLATFORM" || name == "MallocLargeCache") {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  environment.push_back("KESTRINE_DIAG_LOG_DIR=" + log_folder.string());

  std::vector<std::string> argument_texts = {VELL_KESTRINE_EXE};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (output_folder / "stdout").string();
  const std::string err = (output_folder / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

fs::path OnlySessionFile(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
  return files.size() == 1 ? files[0] : fs::path();
}

bool WaitForLine(const fs::path& folder, const std::string& needle, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const fs::path file = OnlySessionFile(folder);
    if (!file.empty() && ReadFile(file).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(KestrineProcess, ConstructionSmokeStartsSessionLogWithSessionRecord) {
  testing::DeathTestFolder temp;
  const fs::path logs = temp.path() / "logs";
  const pid_t pid = StartKestrine({"--qml-construction-smoke"}, logs, temp.path());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string err = ReadFile(temp.path() / "stderr");
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;

  const fs::path file = OnlySessionFile(logs);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.filename().string().find("kestrine-"), 0u);
  const auto lines = Lines(ReadFile(file));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("category=diag\\.session t_ms=[0-9]+ event=start app_version=[0-9]+\\.[0-9]+\\.[0-9]+ "
                           "build_id=([0-9a-f]{8}) build_marker=kestrine-build-id=\\1 platform=linux pid=" +
                           std::to_string(pid) + " time=[0-9]{8}-[0-9]{6}")))
      << lines[0];

  // The start-up steps in order; the smoke check ends before the event loop.
  std::vector<std::string> steps;
  const std::regex startup("category=app\\.startup t_ms=[0-9]+ event=([a-z_]+).*");
  for (const auto& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, startup)) steps.push_back(match[1].str());
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"diag_ready", "qt_application_ready", "qml_load_start",
                                             "qml_construction_smoke"}));
  EXPECT_NE(ReadFile(file).find("event=qml_construction_smoke result=pass\n"), std::string::npos);
  // Logged before the session log opens, so only on standard error: the
  // re-executed process sees the allocator variable set.
  EXPECT_NE(err.find("event=allocator_policy large_cache=disabled\n"), std::string::npos) << err;
}

TEST(KestrineProcess, FatalSignalLeavesCrashRecordAndKillsBySignal) {
  testing::DeathTestFolder temp;
  struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const fs::path logs = temp.path() / "logs";
  const pid_t pid = StartKestrine({}, logs, temp.path());
  ASSERT_GT(pid, 0);
  const bool running = WaitForLine(logs, "event=event_loop_enter\n", std::chrono::seconds(60));
  ::kill(pid, SIGSEGV);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(running) << ReadFile(temp.path() / "stderr");

  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string text = ReadFile(OnlySessionFile(logs));
  EXPECT_NE(text.find("\ncategory=diag.crash kind=signal signal=11\n"), std::string::npos) << text;
  EXPECT_NE(text.find("category=diag.crash event=backtrace_end\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vell
