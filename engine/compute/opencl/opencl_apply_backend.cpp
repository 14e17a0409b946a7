#include "engine/compute/opencl/opencl_apply_backend.h"

#include <opencv2/core.hpp>

#include <cstring>
#include <utility>

#include "engine/compute/opencl/opencl_binary_cache.h"
#include "platform/fault_seam.h"
#include "platform/opencl/gpu_debug_log.h"
#include "platform/system_memory.h"

namespace vell {
namespace {

struct TallyRelease {
  std::shared_ptr<std::atomic<std::uint64_t>> tally;
  std::uint64_t bytes;
};

void CL_CALLBACK ReleaseFromTally(cl_mem, void* data) {
  auto* release = static_cast<TallyRelease*>(data);
  release->tally->fetch_sub(release->bytes, std::memory_order_relaxed);
  delete release;
}

}  // namespace

OpenClApplyBackend::OpenClApplyBackend(std::shared_ptr<platform::OpenClDevice> device,
                                       OpenClBackendSettings settings)
    : device_(std::move(device)),
      settings_(settings),
      allocated_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      texturePool_(std::make_shared<BgraTexturePool>()) {
  input_.label = "input";
  rgb8Input_.label = "rgb8_input";
  output_.label = "output";
  curve_.label = "curve";
}

OpenClApplyBackend::~OpenClApplyBackend() = default;

std::string OpenClApplyBackend::UnavailableReason() const { return "none"; }

std::string OpenClApplyBackend::BackendName() const { return "opencl"; }

std::uint64_t OpenClApplyBackend::RecommendedWorkingSet() const {
  const platform::OpenClDeviceInfo& info = device_->info();
  if (info.hostUnifiedMemory) {
    const std::uint64_t total = MeasureSystemMemory().totalBytes;
    if (total > 0) return static_cast<std::uint64_t>(static_cast<double>(total) * settings_.unifiedMemoryShare);
  }
  return info.globalMemBytes;
}

GpuMemoryBudget OpenClApplyBackend::QueryMemoryBudget() const {
  GpuMemoryBudget budget;
  budget.unifiedMemory = device_->info().hostUnifiedMemory;
  budget.recommendedWorkingSetBytes = RecommendedWorkingSet();
  budget.currentAllocatedBytes = allocated_->load(std::memory_order_relaxed);
  budget.maxBufferBytes = device_->info().maxAllocBytes;
  budget.available = budget.recommendedWorkingSetBytes != 0 && budget.maxBufferBytes != 0;
  return budget;
}

bool OpenClApplyBackend::CanAllocateBuffer(std::uint64_t bytes) const {
  return bytes != 0 && bytes <= device_->info().maxAllocBytes;
}

platform::ClMem OpenClApplyBackend::CreateBuffer(cl_mem_flags flags, std::size_t bytes) {
  if (bytes == 0 || platform::FaultAt("opencl.create_buffer") != 0) return {};
  cl_int status = CL_SUCCESS;
  platform::ClMem buffer(clCreateBuffer(device_->context(), flags, bytes, nullptr, &status));
  if (status != CL_SUCCESS || !buffer) return {};
  allocated_->fetch_add(bytes, std::memory_order_relaxed);
  auto* release = new TallyRelease{allocated_, bytes};
  if (clSetMemObjectDestructorCallback(buffer.get(), ReleaseFromTally, release) != CL_SUCCESS) {
    allocated_->fetch_sub(bytes, std::memory_order_relaxed);
    delete release;
  }
  return buffer;
}

void OpenClApplyBackend::NoteWaitFailure(platform::OpenClWaitOutcome outcome, const std::string& failure) {
  platform::LogGpuDebug("%s", failure.c_str());
  if (outcome == platform::OpenClWaitOutcome::kTimedOut) health_.MarkHung(failure);
}

bool OpenClApplyBackend::CommitAndWait(platform::OpenClCommandBuffer& commands) {
  if (!health_.Healthy()) return false;
  const platform::OpenClSubmission submission = commands.Commit(settings_.watchdog);
  if (submission.ok()) return true;
  NoteWaitFailure(submission.outcome, submission.failure);
  return false;
}

bool OpenClApplyBackend::UploadBytes(cl_mem buffer, const void* bytes, std::size_t size) {
  if (size == 0) return true;
  const platform::OpenClMapping mapping = platform::MapOpenClBuffer(
      queue(), buffer, CL_MAP_WRITE_INVALIDATE_REGION, size, settings_.watchdog, "upload");
  if (mapping.pointer == nullptr) {
    NoteWaitFailure(mapping.outcome, mapping.failure);
    return false;
  }
  std::memcpy(mapping.pointer, bytes, size);
  return platform::UnmapOpenClBuffer(queue(), buffer, mapping.pointer);
}

bool OpenClApplyBackend::UploadRows(cl_mem buffer, const cv::Mat& image, std::size_t rowBytes) {
  const std::size_t total = rowBytes * static_cast<std::size_t>(image.rows);
  if (image.isContinuous()) return UploadBytes(buffer, image.data, total);
  const platform::OpenClMapping mapping = platform::MapOpenClBuffer(
      queue(), buffer, CL_MAP_WRITE_INVALIDATE_REGION, total, settings_.watchdog, "upload");
  if (mapping.pointer == nullptr) {
    NoteWaitFailure(mapping.outcome, mapping.failure);
    return false;
  }
  auto* target = static_cast<std::uint8_t*>(mapping.pointer);
  for (int y = 0; y < image.rows; ++y) {
    std::memcpy(target + static_cast<std::size_t>(y) * rowBytes, image.ptr(y), rowBytes);
  }
  return platform::UnmapOpenClBuffer(queue(), buffer, mapping.pointer);
}

bool OpenClApplyBackend::ReadbackPacked(cl_mem buffer, int rows, int cols, int type, cv::Mat& output) {
  output.release();
  if (buffer == nullptr || rows <= 0 || cols <= 0 || !health_.Healthy()) return false;
  cv::Mat result(rows, cols, type);
  const std::size_t bytes = result.total() * result.elemSize();
  const platform::OpenClMapping mapping =
      platform::MapOpenClBuffer(queue(), buffer, CL_MAP_READ, bytes, settings_.watchdog, "readback");
  if (mapping.pointer == nullptr) {
    NoteWaitFailure(mapping.outcome, mapping.failure);
    return false;
  }
  std::memcpy(result.data, mapping.pointer, bytes);
  platform::UnmapOpenClBuffer(queue(), buffer, mapping.pointer);
  output = std::move(result);
  return true;
}

bool OpenClApplyBackend::ReadbackRgbFloat(cl_mem buffer, int rows, int cols, cv::Mat& output) {
  return ReadbackPacked(buffer, rows, cols, CV_32FC3, output);
}

bool OpenClApplyBackend::ReadbackRgb16(cl_mem buffer, int rows, int cols, cv::Mat& output) {
  return ReadbackPacked(buffer, rows, cols, CV_16UC3, output);
}

bool OpenClApplyBackend::ReadbackDifference(cl_mem first, cl_mem second, int width, int height, cv::Mat& output) {
  output.release();
  cv::Mat a;
  cv::Mat b;
  if (!ReadbackPacked(first, height, width, CV_32FC1, a) || !ReadbackPacked(second, height, width, CV_32FC1, b)) {
    return false;
  }
  cv::subtract(b, a, output);
  return true;
}

platform::ClMem OpenClApplyBackend::AcquireBgraTexture(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0 || !health_.Healthy()) return {};
  if (platform::ClMem pooled = texturePool_->Take(width, height)) return pooled;
  if (!device_->SupportsImageFormat(CL_MEM_OBJECT_IMAGE2D, CL_BGRA, CL_UNORM_INT8)) return {};
  const cl_image_format format{CL_BGRA, CL_UNORM_INT8};
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = static_cast<std::size_t>(width);
  desc.image_height = static_cast<std::size_t>(height);
  cl_int status = CL_SUCCESS;
  platform::ClMem texture(clCreateImage(device_->context(), CL_MEM_READ_WRITE, &format, &desc, nullptr, &status));
  if (status != CL_SUCCESS || !texture) return {};
  platform::LogGpuDebug("bgra texture pool miss allocate %dx%d", width, height);
  return texture;
}

platform::ClMem OpenClApplyBackend::CreateRgba16fTexture(std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1 || !health_.Healthy()) return {};
  if (!device_->SupportsImageFormat(CL_MEM_OBJECT_IMAGE2D, CL_RGBA, CL_HALF_FLOAT)) return {};
  const cl_image_format format{CL_RGBA, CL_HALF_FLOAT};
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = static_cast<std::size_t>(width);
  desc.image_height = static_cast<std::size_t>(height);
  cl_int status = CL_SUCCESS;
  platform::ClMem texture(clCreateImage(device_->context(), CL_MEM_READ_WRITE, &format, &desc, nullptr, &status));
  if (status != CL_SUCCESS) return {};
  return texture;
}

TextureHandle OpenClApplyBackend::MakePooledTextureHandle(platform::ClMem texture, std::int32_t width,
                                                          std::int32_t height) {
  return vell::MakePooledTextureHandle(texturePool_, std::move(texture), width, height);
}

}  // namespace vell
