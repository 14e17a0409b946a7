#include "engine/compute/opencl/opencl_density_llf_pyramid.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace vell {
namespace {

constexpr std::uint64_t kMaxSide = 1073741823ull;
constexpr std::uint64_t kLevelAlignment = 256;
constexpr std::uint64_t kMargin = 16ull * 1024 * 1024;
constexpr std::uint64_t kPackedPixelBytes = 16;

std::uint64_t AlignUp(std::uint64_t bytes) { return (bytes + kLevelAlignment - 1) / kLevelAlignment * kLevelAlignment; }

// a + b, false when it does not fit 64 bits.
bool AddChecked(std::uint64_t& sum, std::uint64_t value) {
  if (value > std::numeric_limits<std::uint64_t>::max() - sum) return false;
  sum += value;
  return true;
}

bool MultiplyChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
  product = a * b;
  return true;
}

// Where a buffer's bytes lie: its root memory object (the parent of a
// sub-buffer) and the byte range within it.
struct BufferExtent {
  cl_mem root = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  cl_context context = nullptr;
};

bool DescribeBuffer(cl_mem buffer, BufferExtent& extent) {
  if (buffer == nullptr) return false;
  std::size_t size = 0;
  std::size_t offset = 0;
  cl_mem parent = nullptr;
  cl_context context = nullptr;
  if (clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof size, &size, nullptr) != CL_SUCCESS ||
      clGetMemObjectInfo(buffer, CL_MEM_OFFSET, sizeof offset, &offset, nullptr) != CL_SUCCESS ||
      clGetMemObjectInfo(buffer, CL_MEM_ASSOCIATED_MEMOBJECT, sizeof parent, &parent, nullptr) != CL_SUCCESS ||
      clGetMemObjectInfo(buffer, CL_MEM_CONTEXT, sizeof context, &context, nullptr) != CL_SUCCESS) {
    return false;
  }
  extent.root = parent != nullptr ? parent : buffer;
  extent.begin = parent != nullptr ? offset : 0;
  extent.end = extent.begin + size;
  extent.context = context;
  return true;
}

bool Overlap(const BufferExtent& a, const BufferExtent& b) {
  return a.root == b.root && a.begin < b.end && b.begin < a.end;
}

DensityLlfKernelParameters KernelParameters(const DensityLlfParams& params) {
  DensityLlfKernelParameters p;
  p.low = params.anchors[0];
  p.mid = params.anchors[1];
  p.high = params.anchors[2];
  p.sigma = params.sigma;
  p.shadows = params.shadowStrength;
  p.highlights = params.highlightStrength;
  return p;
}

}  // namespace

bool CreateDensityLlfPipelines(DensityLlfPipelines& pipelines, const platform::ClProgram& program,
                               cl_device_id device, std::string& error) {
  error.clear();
  if (!program || device == nullptr) {
    error = kDensityLlfLibraryInvalid;
    return false;
  }
  const char* names[4] = {"density_llf_prepare", "density_llf_reduce", "density_llf_seed", "density_llf_collapse"};
  platform::OpenClPipeline made[4];
  for (int i = 0; i < 4; ++i) {
    cl_int status = CL_SUCCESS;
    platform::ClKernel probe(clCreateKernel(program.get(), names[i], &status));
    if (status != CL_SUCCESS || !probe) {
      error = std::string(kDensityLlfShaderMissing) + names[i];
      return false;
    }
    std::string failure;
    made[i] = platform::OpenClPipeline::Make(program, device, names[i], &failure);
    if (!made[i]) {
      error = failure.empty() ? "Density LLF pipeline creation failed" : failure;
      return false;
    }
  }
  pipelines.prepare = made[0];
  pipelines.reduce = made[1];
  pipelines.seed = made[2];
  pipelines.collapse = made[3];
  pipelines.device = device;
  pipelines.ready = true;
  return true;
}

bool PlanDensityLlfLayout(std::uint64_t width, std::uint64_t height, DensityLlfLayout& layout, std::string& error) {
  error.clear();
  layout = DensityLlfLayout();
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || width * height >= (1ull << 32)) {
    error = kDensityLlfDimensionsExceedIndexRange;
    return false;
  }
  std::uint64_t w = width;
  std::uint64_t h = height;
  std::uint64_t packed = 0;
  std::uint64_t recon = 0;
  for (;;) {
    DensityLlfLevel level;
    level.width = static_cast<std::uint32_t>(w);
    level.height = static_cast<std::uint32_t>(h);
    level.packedOffset = packed;
    packed += AlignUp(w * h * kPackedPixelBytes);
    if (!layout.levels.empty()) {
      level.reconOffset = recon;
      recon += AlignUp(w * h * sizeof(float));
    }
    layout.levels.push_back(level);
    if (w == 1 && h == 1) break;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  layout.inputBytes = width * height * sizeof(float);
  layout.outputBytes = layout.inputBytes;
  layout.packedBytes = packed;
  layout.reconBytes = std::max(recon, kLevelAlignment);
  layout.totalBytes = layout.reconBytes + layout.inputBytes + layout.outputBytes + layout.packedBytes;
  return true;
}

DensityLlfMemoryEstimate EstimateDensityLlfMemory(const DensityLlfLayout& layout, std::uint64_t imageBytes,
                                                  std::uint64_t curveBytes, std::uint64_t parameterBytes) {
  DensityLlfMemoryEstimate estimate;
  std::uint64_t sum = 0;
  if (!MultiplyChecked(imageBytes, 3, sum)) return estimate;
  for (std::uint64_t part : {layout.totalBytes, curveBytes, parameterBytes}) {
    if (!AddChecked(sum, part)) return estimate;
  }
  if (sum > std::numeric_limits<std::uint64_t>::max() - (kMargin + 1)) return estimate;
  estimate.ok = true;
  estimate.workingSetBytes = sum + kMargin;
  estimate.largestBufferBytes = std::max({imageBytes, curveBytes, parameterBytes, layout.inputBytes,
                                          layout.outputBytes, layout.packedBytes, layout.reconBytes});
  return estimate;
}

bool EncodeDensityLlf(const DensityLlfPipelines& pipelines, platform::OpenClCommandBuffer& commands,
                      std::uint32_t width, std::uint32_t height, const DensityLlfParams& params, cl_mem input,
                      cl_mem output, cl_mem packed, cl_mem recon, std::string& error) {
  DensityLlfLayout layout;
  if (!PlanDensityLlfLayout(width, height, layout, error)) return false;
  if (!IsValidDensityLlfParams(params)) {
    error = kDensityLlfParametersInvalid;
    return false;
  }
  if (!pipelines.ready || !pipelines.prepare || !pipelines.reduce || !pipelines.seed || !pipelines.collapse) {
    error = kDensityLlfPipelinesMissing;
    return false;
  }
  cl_device_id queueDevice = nullptr;
  cl_context context = nullptr;
  if (commands.committed() || commands.queue() == nullptr ||
      clGetCommandQueueInfo(commands.queue(), CL_QUEUE_DEVICE, sizeof queueDevice, &queueDevice, nullptr) !=
          CL_SUCCESS ||
      clGetCommandQueueInfo(commands.queue(), CL_QUEUE_CONTEXT, sizeof context, &context, nullptr) != CL_SUCCESS ||
      queueDevice != pipelines.device) {
    error = kDensityLlfCommandBufferInvalid;
    return false;
  }
  const cl_mem buffers[4] = {input, output, packed, recon};
  const std::uint64_t needed[4] = {layout.inputBytes, layout.outputBytes, layout.packedBytes, layout.reconBytes};
  BufferExtent extents[4];
  for (int i = 0; i < 4; ++i) {
    if (!DescribeBuffer(buffers[i], extents[i]) || extents[i].end - extents[i].begin < needed[i] ||
        extents[i].context != context) {
      error = kDensityLlfBufferInvalid;
      return false;
    }
    for (int j = 0; j < i; ++j) {
      if (Overlap(extents[i], extents[j])) {
        error = kDensityLlfBuffersOverlap;
        return false;
      }
    }
  }

  if (params.shadowStrength == 0.0f && params.highlightStrength == 0.0f) {
    commands.CopyBuffer(input, 0, output, 0, layout.inputBytes);
    return true;
  }
  const DensityLlfKernelParameters p = KernelParameters(params);
  const std::vector<DensityLlfLevel>& levels = layout.levels;
  const auto element = [](std::uint64_t bytes, std::uint64_t size) { return static_cast<cl_ulong>(bytes / size); };
  constexpr std::uint64_t kPacked = 16;
  constexpr std::uint64_t kFloat = 4;

  DensityLlfShape shape{width, height, 0, 0};
  commands.DispatchPlane(pipelines.prepare, width, height)
      .Buffer(0, input)
      .Buffer(1, packed)
      .Value<cl_ulong>(2, 0)
      .Value(3, shape)
      .Value(4, p);
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const DensityLlfLevel& fine = levels[i - 1];
    const DensityLlfLevel& coarse = levels[i];
    shape = DensityLlfShape{fine.width, fine.height, coarse.width, coarse.height};
    commands.DispatchPlane(pipelines.reduce, coarse.width, coarse.height)
        .Buffer(0, packed)
        .Value<cl_ulong>(1, element(fine.packedOffset, kPacked))
        .Value<cl_ulong>(2, element(coarse.packedOffset, kPacked))
        .Value(3, shape);
  }
  const DensityLlfLevel& top = levels.back();
  const bool single = levels.size() == 1;
  commands.DispatchPlane(pipelines.seed, 1, 1)
      .Buffer(0, packed)
      .Value<cl_ulong>(1, element(top.packedOffset, kPacked))
      .Buffer(2, single ? output : recon)
      .Value<cl_ulong>(3, single ? 0 : element(top.reconOffset, kFloat));
  for (std::size_t l = levels.size() - 1; l-- > 0;) {
    const DensityLlfLevel& fine = levels[l];
    const DensityLlfLevel& coarse = levels[l + 1];
    shape = DensityLlfShape{fine.width, fine.height, coarse.width, coarse.height};
    commands.DispatchPlane(pipelines.collapse, fine.width, fine.height)
        .Buffer(0, packed)
        .Value<cl_ulong>(1, element(fine.packedOffset, kPacked))
        .Value<cl_ulong>(2, element(coarse.packedOffset, kPacked))
        .Buffer(3, recon)
        .Value<cl_ulong>(4, element(coarse.reconOffset, kFloat))
        .Buffer(5, l == 0 ? output : recon)
        .Value<cl_ulong>(6, l == 0 ? 0 : element(fine.reconOffset, kFloat))
        .Value(7, shape)
        .Value(8, p);
  }
  return true;
}

}  // namespace vell
