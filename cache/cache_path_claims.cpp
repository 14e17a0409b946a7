#include "cache/cache_path_claims.h"

#include "cache/cache_path_rules.h"

namespace vell {
namespace {

void SetFlags(CacheInventoryEntry& entry, const std::array<std::uint64_t, 3>& counters) {
  entry.leased = entry.leased || counters[0] != 0;
  entry.inUse = entry.inUse || counters[1] != 0;
  entry.beingWritten = entry.beingWritten || counters[2] != 0;
}

}  // namespace

CachePathClaim::CachePathClaim(CachePathClaim&& other) noexcept
    : registry_(std::move(other.registry_)), key_(std::move(other.key_)), mode_(other.mode_), scope_(other.scope_) {
  other.registry_.reset();
  other.key_.clear();
}

CachePathClaim& CachePathClaim::operator=(CachePathClaim&& other) noexcept {
  if (this != &other) {
    Release();
    registry_ = std::move(other.registry_);
    key_ = std::move(other.key_);
    mode_ = other.mode_;
    scope_ = other.scope_;
    other.registry_.reset();
    other.key_.clear();
  }
  return *this;
}

void CachePathClaim::Release() noexcept {
  if (!registry_) return;
  registry_->Release(key_, mode_, scope_);
  registry_.reset();
  key_.clear();
}

std::shared_ptr<CachePathClaimRegistry> CachePathClaimRegistry::Create() {
  return std::shared_ptr<CachePathClaimRegistry>(new CachePathClaimRegistry());
}

CachePathClaim CachePathClaimRegistry::Claim(const std::filesystem::path& relative_path, CacheClaimMode mode,
                                             CacheClaimScope scope) {
  CachePathClaim claim;
  if (!IsSafeRelativeCachePath(relative_path)) return claim;
  const bool allowed = (mode == CacheClaimMode::kLease && scope == CacheClaimScope::kSubtree) ||
                       ((mode == CacheClaimMode::kInUse || mode == CacheClaimMode::kWrite) &&
                        scope == CacheClaimScope::kExact);
  if (!allowed) return claim;
  std::string key = AsciiLower(relative_path.generic_string());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& map = scope == CacheClaimScope::kExact ? exact_ : subtree_;
    ++map[key][static_cast<std::size_t>(mode)];
  }
  claim.registry_ = shared_from_this();
  claim.key_ = std::move(key);
  claim.mode_ = mode;
  claim.scope_ = scope;
  return claim;
}

void CachePathClaimRegistry::Release(const std::string& key, CacheClaimMode mode, CacheClaimScope scope) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& map = scope == CacheClaimScope::kExact ? exact_ : subtree_;
  auto it = map.find(key);
  if (it == map.end()) return;
  std::uint64_t& count = it->second[static_cast<std::size_t>(mode)];
  if (count != 0) --count;
  if (it->second[0] == 0 && it->second[1] == 0 && it->second[2] == 0) map.erase(it);
}

std::vector<CacheInventoryEntry> CachePathClaimRegistry::Annotate(std::vector<CacheInventoryEntry> entries) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (CacheInventoryEntry& entry : entries) {
    if (!IsSafeRelativeCachePath(entry.path)) {
      entry.leased = entry.inUse = entry.beingWritten = true;
      continue;
    }
    if (exact_.empty() && subtree_.empty()) continue;
    const std::string key = AsciiLower(entry.path.generic_string());
    if (auto it = exact_.find(key); it != exact_.end()) SetFlags(entry, it->second);
    if (subtree_.empty()) continue;
    // Every subtree key that covers the entry is the whole key or one of its
    // prefixes that ends right before a "/".
    for (std::size_t cut = key.find('/'); cut != std::string::npos; cut = key.find('/', cut + 1)) {
      if (auto it = subtree_.find(key.substr(0, cut)); it != subtree_.end()) SetFlags(entry, it->second);
    }
    if (auto it = subtree_.find(key); it != subtree_.end()) SetFlags(entry, it->second);
  }
  return entries;
}

bool CachePathClaimRegistry::Empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exact_.empty() && subtree_.empty();
}

}  // namespace vell
