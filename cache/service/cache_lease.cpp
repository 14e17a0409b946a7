#include "cache/service/cache_lease.h"

#include <QLockFile>

#include "cache/cache_path_rules.h"

namespace vell {

CacheLease::CacheLease() = default;
CacheLease::~CacheLease() {
  lock_file_.reset();
  claim_.Release();
}
CacheLease::CacheLease(CacheLease&& other) noexcept = default;
CacheLease& CacheLease::operator=(CacheLease&& other) noexcept {
  if (this != &other) {
    lock_file_.reset();
    owner_ = other.owner_;
    root_ = std::move(other.root_);
    relative_path_ = std::move(other.relative_path_);
    claim_ = std::move(other.claim_);
    lock_file_ = std::move(other.lock_file_);
    other.owner_ = nullptr;
  }
  return *this;
}

bool CacheLease::IsValid() const {
  return owner_ != nullptr && !root_.empty() && IsRollCacheFolderName(relative_path_) && !claim_.empty() &&
         lock_file_ != nullptr;
}

std::filesystem::path CacheLease::lockFilePath() const {
  if (lock_file_ == nullptr) return {};
  return std::filesystem::path(lock_file_->fileName().toStdString());
}

ActiveProjectLeaseHold::ActiveProjectLeaseHold() = default;
ActiveProjectLeaseHold::~ActiveProjectLeaseHold() { Release(); }
ActiveProjectLeaseHold::ActiveProjectLeaseHold(ActiveProjectLeaseHold&& other) noexcept = default;
ActiveProjectLeaseHold& ActiveProjectLeaseHold::operator=(ActiveProjectLeaseHold&& other) noexcept {
  if (this != &other) {
    Release();
    claim_ = std::move(other.claim_);
    lock_file_ = std::move(other.lock_file_);
  }
  return *this;
}

void ActiveProjectLeaseHold::Release() {
  lock_file_.reset();
  claim_.Release();
}

}  // namespace vell
