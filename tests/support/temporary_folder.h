// A private temporary folder for one test, removed with everything in it
// when the fixture goes. Tests that need a scratch place on disk use this one
// rather than making their own.
#pragma once

#include <filesystem>
#include <string>

namespace vell::testing {

class TemporaryFolder {
 public:
  // Makes a fresh folder under the system temporary folder; the prefix shows
  // in its name so a leftover can be traced to its test.
  explicit TemporaryFolder(const std::string& prefix = "vell-test");
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vell::testing
