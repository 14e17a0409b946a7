// The OpenCL compute backend's device layer: the device, context and shared
// in-order queue; the buffer classes with their persistent buffers, locks
// and spare pools; the display source buffer; the BGRA texture pool; the
// display program caches; the device memory budget; and the GPU health that
// turns every operation into its failure answer once the device stopped
// working. The backend's film, display and export operations run on these.
//
// Buffers: "shared" buffers are CL_MEM_ALLOC_HOST_PTR and are filled through
// a host mapping; "private" buffers are plain device buffers; a no-copy wrap
// is CL_MEM_USE_HOST_PTR over host memory aligned to the device's base
// address alignment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/compute/interface/apply_backend.h"
#include "engine/compute/opencl/bgra_texture_pool.h"
#include "engine/compute/opencl/display_program_cache.h"
#include "engine/compute/opencl/gpu_health.h"
#include "engine/compute/opencl/opencl_buffer_lease.h"
#include "engine/compute/opencl/opencl_density_llf_pyramid.h"
#include "engine/compute/opencl/spare_buffer_pool.h"
#include "platform/opencl/opencl_command_buffer.h"
#include "platform/opencl/opencl_device.h"
#include "platform/opencl/opencl_program.h"

namespace vell {

struct OpenClBackendSettings {
  // How long one wait for the device may take before the device counts as
  // hung. Long enough for the largest legitimate dispatch on a slow device.
  std::chrono::milliseconds watchdog{20000};
  // The share of the machine's memory buffers may take on a device that
  // shares host memory.
  double unifiedMemoryShare = 0.75;
};

// One float array of a curve lease.
struct CurveArray {
  const float* data = nullptr;
  std::size_t count = 0;
};

class OpenClBinaryCache;

class OpenClApplyBackend : public ApplyBackend {
 public:
  OpenClApplyBackend(std::shared_ptr<platform::OpenClDevice> device, OpenClBackendSettings settings = {});
  ~OpenClApplyBackend() override;

  // Builds the program (through `cache` when given), makes the film apply
  // pipelines and uploads the tables the applies read. False with
  // startupReason() set when a required piece is missing; optional kernels
  // that are missing are logged and their operations answer failure. Once,
  // on a fresh backend, before any other thread sees it.
  bool Start(const std::string& programSource, const OpenClBinaryCache* cache);
  // "unknown" until a start-up failed.
  const std::string& startupReason() const { return startupReason_; }
  // The started program's layout probe: sizes and offsets of the parameter
  // blocks as the device lays them out (empty without the probe kernel).
  std::vector<std::uint32_t> ProbeBlockLayouts();

  cv::Mat ApplyRoll(const cv::Mat& transmittance, const RollFrameProfile& profile, const DensityResponseCurve& curve,
                    const AeResult& ae, const FilmAnalysisSettings& settings,
                    const AdjustmentToneParams* adjust) override;
  cv::Mat ApplyPerFrame(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                        const AdjustmentToneParams* adjust) override;
  cv::Mat ApplyRollSpectral(const cv::Mat& transmittance, const RollFrameProfile& profile,
                            const DensityResponseCurve& curve, const AeResult& ae,
                            const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                            const FilmApplyOptions& options) override;
  cv::Mat ApplyPerFrameNeutralInverse(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                      const AdjustmentToneParams* adjust, const FilmApplyOptions& options) override;
  // True when the four pyramid kernels and the six apply halves were made.
  bool SupportsDensityLlf() const override;
  // The applies with density LLF: the calibrated densities and their mean,
  // the pyramid over the mean (or the caller's delta field), and the finish,
  // in one submission. Empty for what the CPU backend refuses and, before
  // anything is dispatched, when the device's memory budget cannot hold the
  // working set (the caller then takes the CPU road).
  cv::Mat ApplyRollDensityLlf(const cv::Mat& transmittance, const RollFrameProfile& profile,
                              const DensityResponseCurve& curve, const AeResult& ae,
                              const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                              const FilmApplyOptions& options, const DensityLlfRequest* llf,
                              cv::Mat* llfField) override;
  cv::Mat ApplyPerFrameDensityLlf(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                  const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                                  const DensityLlfRequest* llf, cv::Mat* llfField) override;
  cv::Mat ApplyBlackWhiteDensityLlf(const cv::Mat& transmittance, const BwApplyParams& params,
                                    const AdjustmentToneParams* adjust, const DensityLlfRequest* llf,
                                    cv::Mat* llfField) override;
  // The pyramid pipelines, for callers that record the LLF themselves.
  const DensityLlfPipelines& densityLlfPipelines() const { return llf_; }
  cv::Mat ApplyBlackWhite(const cv::Mat& transmittance, const BwApplyParams& params,
                          const AdjustmentToneParams* adjust) override;
  cv::Mat ApplyRollOracle(const cv::Mat& transmittance, const RollFrameProfile& profile,
                          const DensityResponseCurve& curve, const AeResult& ae, const FilmAnalysisSettings& settings,
                          const AdjustmentToneParams* adjust, const cv::Mat& densityOffset) override;
  cv::Mat ApplyPerFrameOracle(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                              const AdjustmentToneParams* adjust, const cv::Mat& densityOffset) override;

  // Input profile programs (the analytic input ICC form and the spectral
  // conversion): the program's function inside the input profile kernel,
  // built through the binary cache the backend started with, its tables as
  // float images read with texel-coordinate nearest samplers. A source that
  // failed to build is remembered and answers null at once afterwards; a
  // table that cannot be uploaded answers null for that program only.
  int OcioShaderOption() const override;
  std::shared_ptr<const InputProfileProgram> InputProfileCompile(const GpuShaderProgram& program) override;
  bool ApplyKeyedInputProfile(const cv::Mat& image, const std::shared_ptr<const InputProfileProgram>& program,
                              cv::Mat& output, const float* gains) override;

  bool IsGpu() const override { return true; }
  std::string UnavailableReason() const override;
  std::string BackendName() const override;
  // Recommended working set R: the share of the machine's memory on a
  // host-unified device, else the device's global memory. Allocated A: the
  // bytes of the buffers this backend made that are still alive. Largest
  // buffer M: CL_DEVICE_MAX_MEM_ALLOC_SIZE.
  GpuMemoryBudget QueryMemoryBudget() const override;
  bool CanAllocateBuffer(std::uint64_t bytes) const override;

  const platform::OpenClDevice& device() const { return *device_; }
  cl_command_queue queue() const { return device_->queue(); }
  GpuHealth& health() { return health_; }
  const GpuHealth& health() const { return health_; }
  std::chrono::milliseconds watchdog() const { return settings_.watchdog; }
  DisplayProgramCaches& programs() { return programs_; }

  // Buffer leases. Every acquire runs on the calling thread and commits no
  // device work; an unhealthy device gives empty leases.

  // A CV_32FC3 image as packed float RGB (12 bytes a pixel): a no-copy wrap
  // when the image allows one, else the input class's persistent buffer or,
  // when that is busy, a spare or temporary buffer, always uploaded (only an
  // explicit content key skips an upload: AcquireDisplaySource).
  OpenClBufferLease AcquireInputBuffer(const cv::Mat& image);
  // The same for a CV_8UC3 image (3 bytes a pixel) in the rgb8 input class.
  OpenClBufferLease AcquireRgb8InputBuffer(const cv::Mat& image);
  // At least `bytes` of the output class; contents undefined.
  OpenClBufferLease AcquireOutputBuffer(std::size_t bytes);
  // 1 to 7 arrays packed back to back; an empty array takes one float 0.
  OpenClCurveLease AcquireCurveBuffer(const CurveArray* arrays, std::size_t count);
  // A CV_32FC1 image copied row by row into an output-class buffer.
  OpenClBufferLease UploadFloatPlane(const cv::Mat& image);
  // (WrapMatAsBuffer) A buffer over the memory of a non-empty continuous
  // image, without a copy; no buffer when the memory is not aligned to the
  // device's base address alignment. The lease keeps the image's memory.
  OpenClBufferLease WrapMatNoCopy(const cv::Mat& image);
  // (AllocatePrivateBuffer) A device-only buffer, released with the lease.
  OpenClBufferLease AcquirePrivateScratch(std::size_t bytes);
  // (BindParameterRecord) Copies a parameter block into an output-class
  // buffer and binds it at argument `position`, when the device's budget
  // holds it (R not 0, size at most M, A below R, size at most R - A); an
  // empty lease otherwise, and the caller abandons its command buffer.
  OpenClBufferLease BindParamsWithinBudget(platform::OpenClCommandBuffer::Arguments& arguments, cl_uint position,
                                           const void* bytes, std::size_t size);
  // (StageKeyedSourceImage) The display source buffer for `key`, re-uploaded
  // only when the key or the byte count changed (then `uploaded` is set).
  // The lease holds the display source lock, so display redraws are
  // serialised; this is the one lock taken by waiting.
  OpenClBufferLease AcquireDisplaySource(const std::string& key, const cv::Mat& image, bool* uploaded);
  // The spare-pool purge: input, rgb8 input, output and curve pools.
  SparePurgeStats PurgeSpareBuffers();

  // Submission and readback.

  // Commits under the watchdog. A wait past the watchdog marks the device
  // unhealthy; any failure is logged as a GPU debug line. False without
  // committing when the device is already unhealthy.
  bool CommitAndWait(platform::OpenClCommandBuffer& commands);
  // Copies the first rows x cols pixels of the buffer into a new image
  // (CV_32FC3 or CV_16UC3); false with `output` released on failure.
  bool ReadbackRgbFloat(cl_mem buffer, int rows, int cols, cv::Mat& output);
  bool ReadbackRgb16(cl_mem buffer, int rows, int cols, cv::Mat& output);
  // CV_32FC1 of width x height whose element i is second[i] - first[i].
  bool ReadbackDifference(cl_mem first, cl_mem second, int width, int height, cv::Mat& output);

  // Textures.

  // A width x height BGRA8 image from the pool, or a new one; none for sizes
  // below 1 or when the device cannot make one.
  platform::ClMem AcquireBgraTexture(std::int32_t width, std::int32_t height);
  // A half-float RGBA image, never pooled.
  platform::ClMem CreateRgba16fTexture(std::int32_t width, std::int32_t height);
  TextureHandle MakePooledTextureHandle(platform::ClMem texture, std::int32_t width, std::int32_t height);
  const std::shared_ptr<BgraTexturePool>& texturePool() const { return texturePool_; }

  // Buffer classes, exposed for the tests of the spare pools.
  const std::shared_ptr<SpareBufferPool>& inputPool() const { return input_.pool; }
  const std::shared_ptr<SpareBufferPool>& outputPool() const { return output_.pool; }

 private:
  struct FilmPipelines {
    platform::OpenClPipeline perFrame;
    platform::OpenClPipeline roll;
    platform::OpenClPipeline blackWhite;
    platform::OpenClPipeline perFrameOracle;
    platform::OpenClPipeline layoutProbe;
    // The film applies split around the density LLF.
    platform::OpenClPipeline rollLlfPrepare;
    platform::OpenClPipeline rollLlfFinish;
    platform::OpenClPipeline perFrameLlfPrepare;
    platform::OpenClPipeline perFrameLlfFinish;
    platform::OpenClPipeline blackWhiteLlfPrepare;
    platform::OpenClPipeline blackWhiteLlfFinish;
  };
  // Binds the rest of a dispatch's arguments; false when one cannot be
  // bound.
  using BindFilmArguments = std::function<bool(platform::OpenClCommandBuffer::Arguments& arguments)>;
  // The common road of the film applies: input and output buffers, the
  // parameter block at position 2, the rest through `bind`, one dispatch
  // over the pixels under `label`, the codes read back. Empty on failure,
  // which counts against the device's health; a zero-pixel input
  // dispatches nothing and gives an empty image.
  cv::Mat RunFilmKernel(const char* label, const platform::OpenClPipeline& pipeline, const cv::Mat& transmittance,
                        const void* block, std::size_t blockSize, const BindFilmArguments& bind);
  // The same road with every argument from position 2 on bound by `bind`
  // (what it acquires must outlive the call).
  cv::Mat RunPixelKernel(const char* label, const platform::OpenClPipeline& pipeline, const cv::Mat& transmittance,
                         const BindFilmArguments& bind);
  cv::Mat RollApply(const cv::Mat& transmittance, const RollFrameProfile& profile, const DensityResponseCurve& curve,
                    const AeResult& ae, const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                    int neutralInverse, const cv::Mat* densityOffset);
  cv::Mat PerFrameApply(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                        const AdjustmentToneParams* adjust, int neutralInverse);
  struct DensityLlfApply;
  // The common road of the applies with density LLF (after their checks).
  cv::Mat RunDensityLlfApply(const cv::Mat& transmittance, const DensityLlfRequest& llf,
                             const DensityLlfApply& apply, cv::Mat* llfField);

  struct BufferClass {
    BufferClassLock lock;
    platform::ClMem persistent;
    std::size_t capacity = 0;
    std::shared_ptr<SpareBufferPool> pool = std::make_shared<SpareBufferPool>();
    const char* label = "";
  };
  struct DisplaySource {
    BufferClassLock lock;
    platform::ClMem buffer;
    std::size_t capacity = 0;
    std::size_t bytes = 0;
    std::string key;
  };

  // A buffer of `bytes` counted in the allocated tally until OpenCL frees it.
  platform::ClMem CreateBuffer(cl_mem_flags flags, std::size_t bytes);
  OpenClBufferLease AcquirePackedImage(BufferClass& cls, const cv::Mat& image, int type, std::size_t pixelBytes);
  // A lease on the class's persistent buffer (grown to `bytes`) or, when the
  // class is busy, on a spare or temporary buffer.
  OpenClBufferLease LeaseClassBuffer(BufferClass& cls, std::size_t bytes);
  // Writes through a host mapping under the watchdog.
  bool UploadRows(cl_mem buffer, const cv::Mat& image, std::size_t rowBytes);
  bool UploadBytes(cl_mem buffer, const void* bytes, std::size_t size);
  bool ReadbackPacked(cl_mem buffer, int rows, int cols, int type, cv::Mat& output);
  void NoteWaitFailure(platform::OpenClWaitOutcome outcome, const std::string& failure);
  std::uint64_t RecommendedWorkingSet() const;

  std::shared_ptr<platform::OpenClDevice> device_;
  OpenClBackendSettings settings_;
  GpuHealth health_;
  std::shared_ptr<std::atomic<std::uint64_t>> allocated_;
  BufferClass input_;
  BufferClass rgb8Input_;
  BufferClass output_;
  BufferClass curve_;
  DisplaySource displaySource_;
  std::shared_ptr<BgraTexturePool> texturePool_;
  DisplayProgramCaches programs_;
  std::string startupReason_ = "unknown";
  // A copy of the binary cache given to Start, for the programs built later.
  std::unique_ptr<OpenClBinaryCache> binaryCache_;
  // The cache keys of input profile sources whose build failed.
  std::mutex failedBuildsMutex_;
  std::set<std::string> failedBuilds_;
  platform::ClProgram program_;
  FilmPipelines film_;
  DensityLlfPipelines llf_;
  // The neutral inverse table (65,536 floats) and the black-and-white
  // characteristic curve (knots, then exposures), made at start-up.
  platform::ClMem neutralTable_;
  platform::ClMem blackWhiteCurve_;
  std::uint32_t blackWhiteKnots_ = 0;
};

}  // namespace vell
