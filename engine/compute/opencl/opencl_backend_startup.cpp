#include "engine/compute/opencl/opencl_backend_startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/compute/compute_reasons.h"
#include "engine/compute/opencl/kernel_sources.h"
#include "engine/compute/opencl/opencl_binary_cache.h"
#include "engine/film/density/film_curve_tables.h"
#include "platform/opencl/gpu_debug_log.h"

namespace vell {
namespace {

constexpr const char* kRequiredKernels[3] = {"apply_per_frame", "apply_roll", "apply_black_white"};
constexpr const char* kDensityLlfKernels[6] = {"density_llf_roll_prepare",      "density_llf_roll_finish",
                                               "density_llf_per_frame_prepare", "density_llf_per_frame_finish",
                                               "density_llf_bw_prepare",        "density_llf_bw_finish"};

bool HasKernel(cl_program program, const char* name) {
  cl_int status = CL_SUCCESS;
  platform::ClKernel kernel(clCreateKernel(program, name, &status));
  return status == CL_SUCCESS && static_cast<bool>(kernel);
}

// The first device of `devices` that opens; its queue's failure is kept.
std::shared_ptr<platform::OpenClDevice> OpenFirst(const std::vector<cl_device_id>& devices, std::string& error) {
  for (cl_device_id id : devices) {
    std::string failure;
    if (std::shared_ptr<platform::OpenClDevice> device = platform::OpenClDevice::Open(id, &failure)) return device;
    if (error.empty() || failure.rfind("clCreateCommandQueue", 0) == 0) error = failure;
  }
  return nullptr;
}

platform::ClMem ReadOnlyTable(cl_context context, const float* values, std::size_t count) {
  cl_int status = CL_SUCCESS;
  platform::ClMem buffer(clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, count * sizeof(float),
                                        const_cast<float*>(values), &status));
  if (status != CL_SUCCESS) return {};
  return buffer;
}

}  // namespace

bool OpenClCpuDeviceOptIn() {
  const char* value = std::getenv("KESTRINE_OPENCL_DEVICE");
  return value != nullptr && std::strcmp(value, "any") == 0;
}

OpenClStartupOptions ProcessOpenClStartupOptions() {
  OpenClStartupOptions options;
  options.allowCpuDevice = OpenClCpuDeviceOptIn();
  options.cacheFolder = OpenClBinaryCache::DefaultFolder();
  return options;
}

std::shared_ptr<platform::OpenClDevice> ChooseOpenClDevice(bool allowCpuDevice, std::string& reason,
                                                           std::string& message) {
  std::string error;
  const std::vector<cl_device_id> gpus = platform::ListOpenClDevices(CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR);
  if (std::shared_ptr<platform::OpenClDevice> device = OpenFirst(gpus, error)) return device;
  const std::vector<cl_device_id> cpus = platform::ListOpenClDevices(CL_DEVICE_TYPE_CPU);
  if (gpus.empty() && !cpus.empty() && !allowCpuDevice) {
    reason = compute_reason::kOpenClCpuDeviceOnly;
    message = "only CPU OpenCL devices and KESTRINE_OPENCL_DEVICE is not any";
    return nullptr;
  }
  if (allowCpuDevice) {
    if (std::shared_ptr<platform::OpenClDevice> device = OpenFirst(cpus, error)) return device;
  }
  if (error.rfind("clCreateCommandQueue", 0) == 0) {
    reason = compute_reason::kCommandQueueUnavailable;
    message = "clCreateCommandQueue failed: " + error;
    return nullptr;
  }
  reason = compute_reason::kNoOpenClDevice;
  message = error.empty() ? "no OpenCL device" : "no usable OpenCL device: " + error;
  return nullptr;
}

std::unique_ptr<OpenClApplyBackend> StartOpenClBackend(const OpenClStartupOptions& options, std::string& reason) {
  std::string message;
  std::shared_ptr<platform::OpenClDevice> device = ChooseOpenClDevice(options.allowCpuDevice, reason, message);
  if (!device) {
    platform::LogGpuDebug("%s", message.c_str());
    return nullptr;
  }
  auto backend = std::make_unique<OpenClApplyBackend>(std::move(device), options.settings);
  std::unique_ptr<OpenClBinaryCache> cache;
  if (!options.cacheFolder.empty()) cache = std::make_unique<OpenClBinaryCache>(options.cacheFolder);
  const std::string source = options.programSource ? *options.programSource : AssembleFilmApplyProgram();
  if (!backend->Start(source, cache.get())) {
    reason = backend->startupReason();
    return nullptr;
  }
  return backend;
}

bool OpenClApplyBackend::Start(const std::string& programSource, const OpenClBinaryCache* cache) {
  const auto fail = [this](const char* reason, const std::string& message) {
    startupReason_ = reason;
    platform::LogGpuDebug("%s", message.c_str());
    return false;
  };
  if (programSource.empty()) return fail(compute_reason::kEmbeddedKernelsUnavailable, "embedded kernels unavailable");
  if (cache != nullptr) binaryCache_ = std::make_unique<OpenClBinaryCache>(*cache);
  OpenClCachedBuild built = BuildOpenClProgramCached(*device_, cache, programSource, platform::kOpenClProgramOptions);
  if (!built.program) {
    return fail(compute_reason::kKernelProgramBuildFailed,
                "program build failed source=embedded error=" + built.failure + " log=" + built.log);
  }
  program_ = std::move(built.program);
  bool present[3];
  for (int i = 0; i < 3; ++i) present[i] = HasKernel(program_.get(), kRequiredKernels[i]);
  if (!present[0] || !present[1] || !present[2]) {
    char text[160];
    std::snprintf(text, sizeof text, "missing kernels apply_per_frame=%s apply_roll=%s apply_black_white=%s",
                  present[0] ? "yes" : "no", present[1] ? "yes" : "no", present[2] ? "yes" : "no");
    return fail(compute_reason::kRequiredKernelMissing, text);
  }
  const char* pipelineReasons[3] = {compute_reason::kPerFramePipelineFailed, compute_reason::kRollPipelineFailed,
                                    compute_reason::kBlackWhitePipelineFailed};
  platform::OpenClPipeline* required[3] = {&film_.perFrame, &film_.roll, &film_.blackWhite};
  for (int i = 0; i < 3; ++i) {
    std::string error;
    *required[i] = platform::OpenClPipeline::Make(program_, device_->id(), kRequiredKernels[i], &error);
    if (!*required[i]) {
      return fail(pipelineReasons[i], std::string(kRequiredKernels[i]) + " pipeline failed: " + error);
    }
  }
  // Optional kernels: their operations answer failure without them.
  const auto optional = [this](const char* name) {
    if (!HasKernel(program_.get(), name)) {
      platform::LogGpuDebug("kernel %s not found in program", name);
      return platform::OpenClPipeline();
    }
    std::string error;
    platform::OpenClPipeline pipeline = platform::OpenClPipeline::Make(program_, device_->id(), name, &error);
    if (!pipeline) platform::LogGpuDebug("%s pipeline failed: %s", name, error.c_str());
    return pipeline;
  };
  platform::OpenClPipeline* halves[6] = {&film_.rollLlfPrepare,     &film_.rollLlfFinish,
                                         &film_.perFrameLlfPrepare, &film_.perFrameLlfFinish,
                                         &film_.blackWhiteLlfPrepare, &film_.blackWhiteLlfFinish};
  for (int i = 0; i < 6; ++i) *halves[i] = optional(kDensityLlfKernels[i]);
  std::string llfError;
  if (!CreateDensityLlfPipelines(llf_, program_, device_->id(), llfError)) {
    platform::LogGpuDebug("%s", llfError.c_str());
  }
  film_.perFrameOracle = optional("apply_per_frame_oracle");
  film_.layoutProbe = optional("layout_probe");

  const FilmCurveModel& neutral = NeutralInverseModelId(kNeutralInverseModel);
  neutralTable_ = ReadOnlyTable(device_->context(), neutral.lut, neutral.lutCount);
  const BlackWhiteCurveKnots knots = BlackWhiteCurveKnotTable();
  std::vector<float> curve(knots.density, knots.density + knots.count);
  curve.insert(curve.end(), knots.exposure, knots.exposure + knots.count);
  blackWhiteCurve_ = ReadOnlyTable(device_->context(), curve.data(), curve.size());
  blackWhiteKnots_ = static_cast<std::uint32_t>(knots.count);
  if (!neutralTable_ || !blackWhiteCurve_) {
    return fail(compute_reason::kUnknown, "film apply tables could not be made");
  }
  if (device_->queue() == nullptr) return fail(compute_reason::kCommandQueueUnavailable, "command queue missing");
  platform::LogGpuDebug("initialized OpenCL backend device=%s platform=%s", device_->info().name.c_str(),
                        device_->info().platformName.c_str());
  startupReason_ = compute_reason::kNone;
  return true;
}

bool OpenClApplyBackend::SupportsDensityLlf() const {
  return llf_.ready && film_.rollLlfPrepare && film_.rollLlfFinish && film_.perFrameLlfPrepare &&
         film_.perFrameLlfFinish && film_.blackWhiteLlfPrepare && film_.blackWhiteLlfFinish;
}

std::vector<std::uint32_t> OpenClApplyBackend::ProbeBlockLayouts() {
  std::vector<std::uint32_t> values;
  if (!film_.layoutProbe) return values;
  constexpr std::size_t kSlots = 64;
  OpenClBufferLease out = AcquirePrivateScratch(kSlots * sizeof(std::uint32_t));
  if (!out) return values;
  std::vector<std::uint32_t> host(kSlots, 0);
  platform::OpenClCommandBuffer commands(queue(), "layout_probe");
  commands.DispatchLinear(film_.layoutProbe, 1).Buffer(0, out.buffer()).Buffer(1, out.buffer());
  commands.ReadBuffer(out.buffer(), 0, kSlots * sizeof(std::uint32_t), host.data());
  if (!CommitAndWait(commands)) return values;
  for (std::uint32_t v : host) {
    if (v == 0xFFFFFFFFu) break;
    values.push_back(v);
  }
  return values;
}

}  // namespace vell
