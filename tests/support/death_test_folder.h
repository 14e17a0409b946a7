// A temporary folder shared by a test and its death-test children.
//
// Death tests in the "threadsafe" style run the test body again from its
// start in a fresh process, so a folder made there with a random name would
// not be the parent's. The parent makes the folder and hands its path to its
// children through the environment; the parent alone removes it.
#pragma once

#include <filesystem>

namespace vell::testing {

class DeathTestFolder {
 public:
  DeathTestFolder();
  ~DeathTestFolder();
  DeathTestFolder(const DeathTestFolder&) = delete;
  DeathTestFolder& operator=(const DeathTestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool owner_ = false;
};

}  // namespace vell::testing
