// Helpers shared by the durable file layer tests: a private scratch folder,
// small file utilities and listing of the layer's working names.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace vell::durable_test {

namespace fs = std::filesystem;

// A private scratch folder for one test, removed with the object.
class ScratchDir : public testing::TemporaryFolder {
 public:
  ScratchDir() : TemporaryFolder("vell-durable") {}
};

inline void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void AppendText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

inline ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// Entries of `dir` whose names contain "kestrine-" (the layer's working names).
inline std::vector<std::string> WorkingEntries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.find("kestrine-") != std::string::npos) names.push_back(name);
  }
  return names;
}

inline std::vector<std::string> AllEntries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace vell::durable_test
