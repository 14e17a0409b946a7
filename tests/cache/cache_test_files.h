// Small file helpers of the cache tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files/durable_leftover_cleanup.h"

namespace vell::cache_test {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Working entries of the durable file layer left in `dir`.
inline std::vector<std::string> LeftoverWorkingEntries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsStaleDurableEntryName(name) || name.rfind(".kestrine-delete-", 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace vell::cache_test

namespace vell::cache_test {

// `prefix` followed by the decimal `number`.
inline std::string Numbered(std::string_view prefix, long long number) {
  std::string out(prefix);
  out.append(std::to_string(number));
  return out;
}

}  // namespace vell::cache_test
