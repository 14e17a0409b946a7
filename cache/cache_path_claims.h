// Counted claims on paths below the cache root, so that no deleting pass
// removes what a live party uses: a lease covers a roll cache folder and
// everything below it, an in-use or write claim one file. Claims never
// conflict; the registry only counts, and the passes read the flags that
// Annotate sets on inventory entries.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/cache_inventory_entry.h"

namespace vell {

enum class CacheClaimMode : std::uint32_t { kLease = 0, kInUse = 1, kWrite = 2 };
enum class CacheClaimScope : std::uint32_t { kExact = 0, kSubtree = 1 };

class CachePathClaimRegistry;

// One counted claim; move-only. An empty claim holds nothing. Destroying or
// overwriting a claim releases it; releasing twice is harmless.
class CachePathClaim {
 public:
  CachePathClaim() = default;
  ~CachePathClaim() { Release(); }
  CachePathClaim(CachePathClaim&& other) noexcept;
  CachePathClaim& operator=(CachePathClaim&& other) noexcept;
  CachePathClaim(const CachePathClaim&) = delete;
  CachePathClaim& operator=(const CachePathClaim&) = delete;

  void Release() noexcept;
  bool empty() const { return registry_ == nullptr; }
  const std::string& key() const { return key_; }
  CacheClaimMode mode() const { return mode_; }
  CacheClaimScope scope() const { return scope_; }

 private:
  friend class CachePathClaimRegistry;
  std::shared_ptr<CachePathClaimRegistry> registry_;
  std::string key_;
  CacheClaimMode mode_ = CacheClaimMode::kLease;
  CacheClaimScope scope_ = CacheClaimScope::kExact;
};

// Shared by the service and every claim taken from it (a claim keeps it
// alive); always held through std::shared_ptr.
class CachePathClaimRegistry : public std::enable_shared_from_this<CachePathClaimRegistry> {
 public:
  static std::shared_ptr<CachePathClaimRegistry> Create();

  // An empty claim for an unsafe path, a lease that is not a subtree claim,
  // an in-use or write claim that is not exact; otherwise one more count of
  // `mode` on the path's key (its generic text, ASCII-lower-cased).
  CachePathClaim Claim(const std::filesystem::path& relative_path, CacheClaimMode mode, CacheClaimScope scope);

  // Sets (never clears) the flags of each entry: all three for an unsafe
  // path; otherwise those of the modes claimed exactly on its key or on a
  // subtree key that equals it or is followed in it by "/".
  std::vector<CacheInventoryEntry> Annotate(std::vector<CacheInventoryEntry> entries) const;

  // Whether any claim is counted (tests and shutdown checks).
  bool Empty() const;

 private:
  CachePathClaimRegistry() = default;
  friend class CachePathClaim;
  using Counters = std::array<std::uint64_t, 3>;
  void Release(const std::string& key, CacheClaimMode mode, CacheClaimScope scope) noexcept;

  mutable std::mutex mutex_;
  std::map<std::string, Counters> exact_;
  std::map<std::string, Counters> subtree_;
};

}  // namespace vell
