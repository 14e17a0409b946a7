#include "cache/service/cache_write_ticket.h"

#include <utility>

#include "cache/cache_root_lock.h"
#include "cache/service/cache_write_journal.h"

namespace vell {

AdmittedCacheWriteTicket::AdmittedCacheWriteTicket(std::unique_ptr<CacheRootLock> lock, CachePathClaim first_claim,
                                                   std::filesystem::path root,
                                                   std::vector<CacheInventoryEntry> inventory,
                                                   PublishFunction publish, ReleaseFunction release)
    : lock_(std::move(lock)),
      first_claim_(std::move(first_claim)),
      root_(std::move(root)),
      inventory_(std::move(inventory)),
      publish_(std::move(publish)),
      release_(std::move(release)) {}

AdmittedCacheWriteTicket::~AdmittedCacheWriteTicket() {
  if (!finished_) {
    // Nothing was written: the catalog still describes the disk.
    RemoveCacheWriteJournal(root_);
    lock_.reset();
    first_claim_.Release();
    if (release_) release_();
  }
}

void AdmittedCacheWriteTicket::Publish(std::uint64_t written_bytes) {
  if (finished_) return;
  const bool published = publish_ && publish_(written_bytes, inventory_, lock_.get());
  // A publication that failed leaves the journal for recovery.
  if (published) RemoveCacheWriteJournal(root_);
  finished_ = true;
  lock_.reset();
  first_claim_.Release();
}

bool AdmittedCacheWriteTicket::Abandon() {
  if (finished_) return false;
  finished_ = true;
  lock_.reset();
  first_claim_.Release();
  if (release_) release_();
  return true;
}

}  // namespace vell
