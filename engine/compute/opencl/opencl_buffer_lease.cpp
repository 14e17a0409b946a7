#include "engine/compute/opencl/opencl_buffer_lease.h"

#include <utility>

#include "engine/compute/opencl/spare_buffer_pool.h"

namespace vell {

OpenClBufferLease::OpenClBufferLease(OpenClBufferLease&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)),
      holdsLock_(std::exchange(other.holdsLock_, false)),
      buffer_(std::move(other.buffer_)),
      length_(std::exchange(other.length_, 0)),
      pool_(std::move(other.pool_)),
      label_(std::exchange(other.label_, "")),
      discardOnRelease_(std::exchange(other.discardOnRelease_, false)),
      hostMemory_(std::move(other.hostMemory_)) {}

OpenClBufferLease& OpenClBufferLease::operator=(OpenClBufferLease&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::exchange(other.lock_, nullptr);
    holdsLock_ = std::exchange(other.holdsLock_, false);
    buffer_ = std::move(other.buffer_);
    length_ = std::exchange(other.length_, 0);
    pool_ = std::move(other.pool_);
    label_ = std::exchange(other.label_, "");
    discardOnRelease_ = std::exchange(other.discardOnRelease_, false);
    hostMemory_ = std::move(other.hostMemory_);
  }
  return *this;
}

void OpenClBufferLease::Release() {
  // Discarding a buffer's contents is releasing it: OpenCL has no purgeable
  // state.
  if (!discardOnRelease_ && pool_ && buffer_) pool_->Return(label_, std::move(buffer_), length_);
  buffer_.reset();
  hostMemory_.reset();
  length_ = 0;
  pool_.reset();
  label_ = "";
  discardOnRelease_ = false;
  if (holdsLock_ && lock_ != nullptr) lock_->Unlock();
  holdsLock_ = false;
}

OpenClCurveLease& OpenClCurveLease::operator=(OpenClCurveLease&& other) noexcept {
  if (this != &other) {
    lease_ = std::move(other.lease_);
    offsets_ = std::exchange(other.offsets_, {});
    packedBytes_ = std::exchange(other.packedBytes_, 0);
  }
  return *this;
}

}  // namespace vell
