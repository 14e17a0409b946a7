// The value through which every OpenCL operation holds a device buffer.
//
// A lease either holds its buffer class's lock and that class's persistent
// buffer (length 0, no pool), or holds no lock and a buffer that belongs to
// it alone: a spare or temporary buffer (returned to its pool on release), a
// wrap of host memory, or a private scratch buffer (released). A lease must
// not be released before the device work that uses its buffer has finished,
// and one that holds a class lock must go before its backend.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/opencl/opencl_object.h"

namespace vell {

class SpareBufferPool;

// The lock of a buffer class. Not recursive: a try-lock fails for the thread
// that already holds it, so a second output buffer asked for on the same
// thread takes a spare or temporary buffer instead of deadlocking.
class BufferClassLock {
 public:
  bool TryLock() { return !held_.exchange(true, std::memory_order_acquire); }
  void Lock() {
    while (held_.exchange(true, std::memory_order_acquire)) held_.wait(true, std::memory_order_relaxed);
  }
  void Unlock() {
    held_.store(false, std::memory_order_release);
    held_.notify_one();
  }

 private:
  std::atomic<bool> held_{false};
};

class OpenClBufferLease {
 public:
  OpenClBufferLease() = default;
  ~OpenClBufferLease() { Release(); }
  OpenClBufferLease(OpenClBufferLease&& other) noexcept;
  OpenClBufferLease& operator=(OpenClBufferLease&& other) noexcept;
  OpenClBufferLease(const OpenClBufferLease&) = delete;
  OpenClBufferLease& operator=(const OpenClBufferLease&) = delete;

  // Returns a spare or temporary buffer to its pool, drops a private or
  // wrapped one, and unlocks the class lock when held.
  void Release();

  cl_mem buffer() const { return buffer_.get(); }
  explicit operator bool() const { return static_cast<bool>(buffer_); }
  // 0 for a class's persistent buffer.
  std::size_t length() const { return length_; }
  bool holdsLock() const { return holdsLock_; }
  const char* label() const { return label_; }
  bool discardOnRelease() const { return discardOnRelease_; }
  // The buffer is made over host memory (CL_MEM_USE_HOST_PTR): the device's
  // writes reach that memory after a sync (OpenClCommandBuffer::SyncToHost).
  bool wrapsHostMemory() const { return static_cast<bool>(hostMemory_); }
  // Keeps the wrapped host memory alive; hand it to the command buffer
  // (KeepAlive) so that a device the watchdog gave up on never writes freed
  // memory.
  const std::shared_ptr<const void>& hostMemory() const { return hostMemory_; }

 private:
  friend class OpenClApplyBackend;
  friend class OpenClCurveLease;

  BufferClassLock* lock_ = nullptr;
  bool holdsLock_ = false;
  platform::ClMem buffer_;
  std::size_t length_ = 0;
  std::shared_ptr<SpareBufferPool> pool_;
  const char* label_ = "";
  bool discardOnRelease_ = false;
  std::shared_ptr<const void> hostMemory_;
};

// Up to seven float arrays packed back to back in one curve-class buffer;
// bind each array by the buffer and its offset.
class OpenClCurveLease {
 public:
  static constexpr std::size_t kMaxArrays = 7;

  OpenClCurveLease() = default;
  OpenClCurveLease(OpenClCurveLease&&) noexcept = default;
  // Returns the target's buffer and unlocks its lock first.
  OpenClCurveLease& operator=(OpenClCurveLease&& other) noexcept;

  void Release() { lease_.Release(); }
  cl_mem buffer() const { return lease_.buffer(); }
  explicit operator bool() const { return static_cast<bool>(lease_); }
  std::size_t length() const { return lease_.length(); }
  bool holdsLock() const { return lease_.holdsLock(); }
  // Byte offset of each array in the buffer.
  const std::array<std::size_t, kMaxArrays>& offsets() const { return offsets_; }
  // The buffer's total bytes as packed.
  std::size_t packedBytes() const { return packedBytes_; }

 private:
  friend class OpenClApplyBackend;
  OpenClBufferLease lease_;
  std::array<std::size_t, kMaxArrays> offsets_{};
  std::size_t packedBytes_ = 0;
};

}  // namespace vell
