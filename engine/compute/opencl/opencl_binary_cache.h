// The on-disk cache of device program binaries, so that a program is
// compiled from OpenCL C once per device and driver rather than at every
// start.
//
// An entry is named by the SHA-256 of everything the binary depends on (the
// source, the build options, the platform, the device and its driver
// version) and holds a header before the binary: the magic "KTCLBIN1", that
// key (32 bytes), the binary's length (64-bit little-endian) and its SHA-256
// (32 bytes). Entries are written by atomic replacement, so a reader finds a
// whole entry or none; one that is torn, corrupt or refused by the driver is
// rebuilt and replaced. The folder is private to the user (0700) and kept
// under a size cap by dropping the least recently used entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/opencl/opencl_device.h"
#include "platform/opencl/opencl_object.h"

namespace vell {

class OpenClBinaryCache {
 public:
  static constexpr std::uint64_t kDefaultCapBytes = 128ull << 20;

  explicit OpenClBinaryCache(std::filesystem::path folder, std::uint64_t capBytes = kDefaultCapBytes);

  // "<cache home>/kestrine-ridadidi/opencl-binaries", the cache home being
  // XDG_CACHE_HOME when it is an absolute path, else ~/.cache; empty when
  // neither is known.
  static std::filesystem::path DefaultFolder();

  // 64 lower-case hex digits.
  static std::string Key(const std::string& source, const std::string& options,
                         const platform::OpenClDeviceInfo& device);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path EntryPath(const std::string& key) const;

  // The binary of a whole, intact entry for `key`; marks it recently used.
  std::optional<std::vector<std::uint8_t>> Load(const std::string& key) const;
  // Writes (or replaces) the entry, then trims the folder to the cap.
  bool Store(const std::string& key, const std::vector<std::uint8_t>& binary, std::string* error = nullptr) const;

  // The bytes of an entry (header and binary).
  static std::vector<std::uint8_t> EncodeEntry(const std::string& key, const std::vector<std::uint8_t>& binary);

 private:
  bool EnsureFolder(std::string* error) const;
  void Trim(const std::string& keep) const;

  std::filesystem::path folder_;
  std::uint64_t capBytes_;
};

struct OpenClCachedBuild {
  platform::ClProgram program;  // empty when the build failed
  std::string log;              // the device's build log of a source build
  std::string failure;          // what failed, when the program is empty
  bool fromCache = false;
};

// The program from the cache when it holds an intact entry the driver
// accepts, else built from source and stored. `cache` may be null (no disk
// cache).
OpenClCachedBuild BuildOpenClProgramCached(const platform::OpenClDevice& device, const OpenClBinaryCache* cache,
                                           const std::string& source, const std::string& options);

}  // namespace vell
