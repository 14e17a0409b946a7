#include "engine/compute/opencl/bgra_texture_pool.h"

#include <utility>

#include "platform/opencl/gpu_debug_log.h"

namespace vell {

platform::ClMem BgraTexturePool::Take(std::int32_t width, std::int32_t height) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->texture && it->width == width && it->height == height) {
      platform::ClMem texture = std::move(it->texture);
      entries_.erase(it);
      platform::LogGpuDebug("bgra texture pool hit %dx%d remaining=%zu", width, height, entries_.size());
      return texture;
    }
  }
  return {};
}

void BgraTexturePool::Return(platform::ClMem texture, std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1 || !texture) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() >= kCapacity) {
    platform::LogGpuDebug("bgra texture pool full evict %dx%d keep %dx%d", entries_.front().width,
                          entries_.front().height, width, height);
    entries_.pop_front();
  }
  entries_.push_back({std::move(texture), width, height});
  platform::LogGpuDebug("bgra texture pool return %dx%d size=%zu", width, height, entries_.size());
}

std::size_t BgraTexturePool::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

TextureHandle MakePooledTextureHandle(std::shared_ptr<BgraTexturePool> pool, platform::ClMem texture,
                                      std::int32_t width, std::int32_t height) {
  if (!texture) return {};
  struct ReturnToPool {
    std::shared_ptr<BgraTexturePool> pool;
    std::int32_t width;
    std::int32_t height;
    void operator()(void* pointer) const {
      // The handle owned one reference; the pool takes it over.
      platform::ClMem owned(static_cast<cl_mem>(pointer));
      if (pool) pool->Return(std::move(owned), width, height);
    }
  };
  // The reference moves into the handle; if making the handle throws, the
  // deleter runs at once and the texture goes straight back to the pool.
  return TextureHandle(texture.Detach(), ReturnToPool{std::move(pool), width, height});
}

TextureHandle MakePlainTextureHandle(platform::ClMem texture) {
  if (!texture) return {};
  return TextureHandle(texture.Detach(), [](void* pointer) { clReleaseMemObject(static_cast<cl_mem>(pointer)); });
}

TextureHandle ReturnTextureIfOwned(const std::shared_ptr<BgraTexturePool>& pool, bool owned,
                                   platform::ClMem texture, std::int32_t width, std::int32_t height) {
  if (owned && texture && pool) pool->Return(std::move(texture), width, height);
  return {};
}

}  // namespace vell
