#include "tests/support/death_test_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace vell::testing {
namespace {

constexpr char kFolderVariable[] = "VELL_TEST_DEATH_TEST_FOLDER";

}  // namespace

DeathTestFolder::DeathTestFolder() {
  if (const char* shared = ::getenv(kFolderVariable)) {
    path_ = shared;
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vell-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  owner_ = true;
  ::setenv(kFolderVariable, pattern.c_str(), 1);
}

DeathTestFolder::~DeathTestFolder() {
  if (!owner_) return;
  ::unsetenv(kFolderVariable);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vell::testing
