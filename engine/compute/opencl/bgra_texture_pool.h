// The BGRA texture pool and the texture handles that leave the backend.
//
// Display operations render into 8-bit BGRA images (image2d_t,
// CL_BGRA/CL_UNORM_INT8) that the viewer keeps while they are on screen.
// Frames of one size follow each other, so up to four textures wait in a
// pool keyed by exact size. A pooled handle's last copy puts its texture
// back; handles hold the pool by shared ownership, so a texture dropped
// after its backend is gone still returns into the living pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/compute/interface/apply_backend.h"
#include "platform/opencl/opencl_object.h"

namespace vell {

class BgraTexturePool {
 public:
  static constexpr std::size_t kCapacity = 4;

  // The oldest texture of exactly this size, removed from the pool; empty on
  // a miss (logged by the caller, which then allocates).
  platform::ClMem Take(std::int32_t width, std::int32_t height);
  // Nothing for sizes below 1; drops the oldest when four are held.
  void Return(platform::ClMem texture, std::int32_t width, std::int32_t height);
  std::size_t size() const;

 private:
  struct Entry {
    platform::ClMem texture;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

// A handle whose pointer is the texture (cl_mem); its last copy returns the
// texture to `pool` with its size. An empty texture gives an empty handle.
TextureHandle MakePooledTextureHandle(std::shared_ptr<BgraTexturePool> pool, platform::ClMem texture,
                                      std::int32_t width, std::int32_t height);
// A handle that owns its texture and only releases it.
TextureHandle MakePlainTextureHandle(platform::ClMem texture);
// On a failure path: gives the texture back to the pool when the caller
// still owns it; answers the empty handle the failure returns.
TextureHandle ReturnTextureIfOwned(const std::shared_ptr<BgraTexturePool>& pool, bool owned,
                                   platform::ClMem texture, std::int32_t width, std::int32_t height);

// The texture a handle carries.
inline cl_mem TextureOf(const TextureHandle& handle) { return static_cast<cl_mem>(handle.get()); }

}  // namespace vell
