// The ticket of an admitted cache write: it holds the root lock and the
// write claims until the writer publishes, abandons or drops it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "cache/cache_inventory_entry.h"
#include "cache/cache_path_claims.h"
#include "cache/service/cache_write_coordinator.h"

namespace vell {

class CacheRootLock;

class AdmittedCacheWriteTicket final : public CacheWriteTicket {
 public:
  // Merges the written entries into the inventory and commits the catalog
  // under the lock; true when the catalog was committed. It also ends the
  // ticket's share of the service's outstanding work.
  using PublishFunction =
      std::function<bool(std::uint64_t written_bytes, std::vector<CacheInventoryEntry>& inventory,
                         const CacheRootLock* lock)>;
  // Ends the ticket's share of outstanding work without publishing.
  using ReleaseFunction = std::function<void()>;

  AdmittedCacheWriteTicket(std::unique_ptr<CacheRootLock> lock, CachePathClaim first_claim,
                           std::filesystem::path root, std::vector<CacheInventoryEntry> inventory,
                           PublishFunction publish, ReleaseFunction release);
  ~AdmittedCacheWriteTicket() override;

  void Publish(std::uint64_t written_bytes) override;
  bool Abandon() override;

 private:
  std::unique_ptr<CacheRootLock> lock_;
  CachePathClaim first_claim_;
  std::filesystem::path root_;
  std::vector<CacheInventoryEntry> inventory_;
  PublishFunction publish_;  // holds the claims of the other files of a batch
  ReleaseFunction release_;
  bool finished_ = false;
};

}  // namespace vell
