// Shared checks of the roll cache kill tests: what a writer killed at a seam
// call may leave behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/durable_leftover_cleanup.h"
#include "tests/cache/cache_test_files.h"

namespace vell::cache_test {

// Every working entry of the durable layer below `dir`.
inline std::vector<std::filesystem::path> WorkingEntriesBelow(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return found;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (IsStaleDurableEntryName(it->path().filename().string())) found.push_back(it->path());
  }
  return found;
}

// The target is absent, holds `old_content` or holds `new_content`; nothing
// partial.
inline void ExpectAbsentOldOrComplete(const std::filesystem::path& target, const std::string& old_content,
                                      const std::string& new_content, int kill_at) {
  if (!Exists(target)) return;
  const std::string text = ReadFile(target);
  EXPECT_TRUE(text == old_content || text == new_content)
      << "killed at " << kill_at << ": " << target << " holds " << text.size() << " bytes";
}

// The clean-up of every folder below `dir` leaves no working entry.
inline void CleanUpAndExpectNoWorkingEntry(const std::filesystem::path& dir, int kill_at) {
  std::error_code ec;
  std::vector<std::filesystem::path> folders{dir};
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (it->is_directory() && !IsStaleDurableEntryName(it->path().filename().string())) folders.push_back(it->path());
  }
  for (const auto& folder : folders) RemoveStaleDurableEntries(folder, std::chrono::seconds(0));
  const auto left = WorkingEntriesBelow(dir);
  EXPECT_TRUE(left.empty()) << "killed at " << kill_at << ": " << (left.empty() ? "" : left[0].string());
}

}  // namespace vell::cache_test
