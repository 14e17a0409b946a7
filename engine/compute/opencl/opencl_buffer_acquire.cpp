// The acquire operations of the buffer classes (OpenClApplyBackend members).
#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "engine/compute/opencl/opencl_apply_backend.h"
#include "platform/opencl/gpu_debug_log.h"

namespace vell {
namespace {

constexpr cl_mem_flags kSharedFlags = CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR;
constexpr cl_mem_flags kPrivateFlags = CL_MEM_READ_WRITE;

}  // namespace

OpenClBufferLease OpenClApplyBackend::LeaseClassBuffer(BufferClass& cls, std::size_t bytes) {
  OpenClBufferLease lease;
  lease.lock_ = &cls.lock;
  if (cls.lock.TryLock()) {
    lease.holdsLock_ = true;
    if (!cls.persistent || cls.capacity < bytes) {
      // The persistent buffer only grows; the old one goes first.
      cls.persistent.reset();
      cls.capacity = 0;
      cls.persistent = CreateBuffer(kSharedFlags, bytes);
      cls.capacity = cls.persistent ? bytes : 0;
      platform::LogGpuDebug("%s buffer grow bytes=%zu", cls.label, bytes);
    }
    lease.buffer_ = cls.persistent;
    return lease;
  }
  lease.pool_ = cls.pool;
  lease.label_ = cls.label;
  if (std::optional<SpareBufferPool::Spare> spare = cls.pool->Take(cls.label, bytes)) {
    lease.buffer_ = std::move(spare->buffer);
    lease.length_ = spare->length;
    return lease;
  }
  lease.buffer_ = CreateBuffer(kSharedFlags, bytes);
  if (lease.buffer_) {
    lease.length_ = bytes;
    platform::LogGpuDebug("%s buffer busy temporary bytes=%zu", cls.label, bytes);
  }
  return lease;
}

OpenClBufferLease OpenClApplyBackend::AcquirePackedImage(BufferClass& cls, const cv::Mat& image, int type,
                                                         std::size_t pixelBytes) {
  if (!health_.Healthy() || image.type() != type || image.dims != 2) return {};
  if (image.empty()) {
    OpenClBufferLease lease;
    lease.lock_ = &cls.lock;
    return lease;
  }
  if (image.isContinuous()) {
    if (OpenClBufferLease wrapped = WrapMatNoCopy(image)) return wrapped;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * pixelBytes;
  OpenClBufferLease lease = LeaseClassBuffer(cls, rowBytes * static_cast<std::size_t>(image.rows));
  if (!lease) return lease;
  // Always uploaded: a same-address, same-size check with a sampled digest
  // would keep the previous frame when the allocator hands the address out
  // again with new pixels.
  if (!UploadRows(lease.buffer(), image, rowBytes)) return {};
  return lease;
}

OpenClBufferLease OpenClApplyBackend::AcquireInputBuffer(const cv::Mat& image) {
  return AcquirePackedImage(input_, image, CV_32FC3, 12);
}

OpenClBufferLease OpenClApplyBackend::AcquireRgb8InputBuffer(const cv::Mat& image) {
  return AcquirePackedImage(rgb8Input_, image, CV_8UC3, 3);
}

OpenClBufferLease OpenClApplyBackend::AcquireOutputBuffer(std::size_t bytes) {
  if (bytes == 0 || !health_.Healthy()) return {};
  return LeaseClassBuffer(output_, bytes);
}

OpenClCurveLease OpenClApplyBackend::AcquireCurveBuffer(const CurveArray* arrays, std::size_t count) {
  OpenClCurveLease curves;
  if (!health_.Healthy() || arrays == nullptr || count < 1 || count > OpenClCurveLease::kMaxArrays) return curves;
  std::size_t total = 0;
  std::array<std::size_t, OpenClCurveLease::kMaxArrays> offsets{};
  for (std::size_t i = 0; i < count; ++i) {
    if (arrays[i].data == nullptr && arrays[i].count != 0) return curves;
    const std::size_t floats = std::max<std::size_t>(arrays[i].count, 1);
    if (floats > (std::numeric_limits<std::size_t>::max() - total) / sizeof(float)) return curves;
    offsets[i] = total;
    total += floats * sizeof(float);
  }
  std::vector<float> packed(total / sizeof(float), 0.0f);
  for (std::size_t i = 0; i < count; ++i) {
    if (arrays[i].count > 0) {
      std::memcpy(packed.data() + offsets[i] / sizeof(float), arrays[i].data, arrays[i].count * sizeof(float));
    }
  }
  OpenClBufferLease lease = LeaseClassBuffer(curve_, total);
  if (!lease) {
    curves.lease_ = std::move(lease);
    return curves;
  }
  if (!UploadBytes(lease.buffer(), packed.data(), total)) return curves;
  curves.lease_ = std::move(lease);
  curves.offsets_ = offsets;
  curves.packedBytes_ = total;
  return curves;
}

OpenClBufferLease OpenClApplyBackend::UploadFloatPlane(const cv::Mat& image) {
  if (image.empty() || image.type() != CV_32FC1 || image.dims != 2 || !health_.Healthy()) return {};
  const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * sizeof(float);
  OpenClBufferLease lease = AcquireOutputBuffer(rowBytes * static_cast<std::size_t>(image.rows));
  if (!lease || !UploadRows(lease.buffer(), image, rowBytes)) return {};
  return lease;
}

OpenClBufferLease OpenClApplyBackend::WrapMatNoCopy(const cv::Mat& image) {
  OpenClBufferLease lease;
  if (!health_.Healthy() || image.empty() || !image.isContinuous() || image.dims < 1 || image.elemSize() == 0) {
    return lease;
  }
  const std::size_t align = device_->info().baseAddressAlignBytes;
  const auto address = reinterpret_cast<std::uintptr_t>(image.data);
  if (align == 0 || address % align != 0) return lease;
  const std::size_t bytes = image.total() * image.elemSize();
  cl_int status = CL_SUCCESS;
  platform::ClMem buffer(
      clCreateBuffer(device_->context(), CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, bytes, image.data, &status));
  if (status != CL_SUCCESS || !buffer) return lease;
  lease.buffer_ = std::move(buffer);
  lease.length_ = bytes;
  // A header copy holds a reference on an image that owns its memory; an
  // image over caller memory is the caller's to keep.
  lease.hostMemory_ = std::make_shared<const cv::Mat>(image);
  return lease;
}

OpenClBufferLease OpenClApplyBackend::AcquirePrivateScratch(std::size_t bytes) {
  OpenClBufferLease lease;
  if (bytes == 0 || !health_.Healthy()) return lease;
  lease.buffer_ = CreateBuffer(kPrivateFlags, bytes);
  if (lease.buffer_) lease.length_ = bytes;
  lease.discardOnRelease_ = true;
  return lease;
}

OpenClBufferLease OpenClApplyBackend::BindParamsWithinBudget(platform::OpenClCommandBuffer::Arguments& arguments,
                                                             cl_uint position, const void* bytes,
                                                             std::size_t size) {
  if (bytes == nullptr || size == 0 || !health_.Healthy()) return {};
  const GpuMemoryBudget budget = QueryMemoryBudget();
  const std::uint64_t r = budget.recommendedWorkingSetBytes;
  const std::uint64_t a = budget.currentAllocatedBytes;
  if (r == 0 || size > budget.maxBufferBytes || a >= r || size > r - a) return {};
  OpenClBufferLease lease = AcquireOutputBuffer(size);
  if (!lease || !UploadBytes(lease.buffer(), bytes, size)) return {};
  arguments.Buffer(position, lease.buffer());
  return lease;
}

OpenClBufferLease OpenClApplyBackend::AcquireDisplaySource(const std::string& key, const cv::Mat& image,
                                                           bool* uploaded) {
  OpenClBufferLease lease;
  if (uploaded != nullptr) *uploaded = false;
  if (!health_.Healthy() || image.type() != CV_32FC3 || image.dims != 2) return lease;
  DisplaySource& source = displaySource_;
  source.lock.Lock();
  lease.lock_ = &source.lock;
  lease.holdsLock_ = true;
  if (image.empty() || key.empty()) return lease;
  const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * 12;
  const std::size_t n = rowBytes * static_cast<std::size_t>(image.rows);
  if (!source.buffer || source.capacity < n) {
    source.buffer.reset();
    source.capacity = 0;
    source.key.clear();
    source.buffer = CreateBuffer(kSharedFlags, n);
    source.capacity = source.buffer ? n : 0;
    if (!source.buffer) return lease;
  }
  if (key != source.key || n != source.bytes) {
    source.key.clear();
    if (!UploadRows(source.buffer.get(), image, rowBytes)) return lease;
    source.key = key;
    source.bytes = n;
    if (uploaded != nullptr) *uploaded = true;
  }
  lease.buffer_ = source.buffer;
  return lease;
}

SparePurgeStats OpenClApplyBackend::PurgeSpareBuffers() {
  SparePurgeStats stats;
  for (BufferClass* cls : {&input_, &rgb8Input_, &output_, &curve_}) cls->pool->Purge(&stats);
  return stats;
}

}  // namespace vell
