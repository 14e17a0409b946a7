// The film applies with density LLF on the OpenCL backend: a prepare kernel
// writes each pixel's calibrated densities and their mean, the pyramid
// filters the mean (unless the caller hands in the delta field), and a
// finish kernel adds the density change to all three channels and completes
// the apply, all in one submission. The checks and the answers follow the
// CPU backend's LLF entries.
#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <limits>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/density_llf_entry.h"
#include "engine/compute/opencl/gpu_parameter_fill.h"
#include "engine/compute/opencl/opencl_apply_backend.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/spectral/spectral_apply_program.h"
#include "engine/input/memory/mmap_mat_allocator.h"
#include "platform/opencl/gpu_debug_log.h"

namespace vell {
namespace {

constexpr std::uint32_t kSpectralResponseModel = 6;

using Arguments = platform::OpenClCommandBuffer::Arguments;

cl_uint FloatIndex(std::size_t byteOffset) { return static_cast<cl_uint>(byteOffset / sizeof(float)); }

}  // namespace

// One apply's kernels, parameter block and curve arrays. The prepare binds
// the image, calibrated densities, block, mean, pixel count and the
// non-finite flag at 0 to 5, the finish the calibrated densities, output,
// block, mean, change, its kind and the pixel count at 0 to 6;
// `bindPrepare` and `bindFinish` bind the rest.
struct OpenClApplyBackend::DensityLlfApply {
  const char* label = "";
  const platform::OpenClPipeline* prepare = nullptr;
  const platform::OpenClPipeline* finish = nullptr;
  const void* block = nullptr;
  std::size_t blockSize = 0;
  const CurveArray* arrays = nullptr;
  std::size_t arrayCount = 0;
  std::function<void(Arguments&, const OpenClCurveLease&)> bindPrepare;
  std::function<void(Arguments&, const OpenClCurveLease&, cl_mem image)> bindFinish;
  // Whether a delta field is refused too for non-finite calibrated
  // densities (it always is without one: the pyramid needs finite input).
  bool finiteWithField = true;
};

cv::Mat OpenClApplyBackend::RunDensityLlfApply(const cv::Mat& transmittance, const DensityLlfRequest& llf,
                                               const DensityLlfApply& apply, cv::Mat* llfField) {
  if (!SupportsDensityLlf() || !health_.Healthy() || apply.prepare == nullptr || apply.finish == nullptr) return {};
  const int rows = transmittance.rows;
  const int cols = transmittance.cols;
  const std::uint64_t pixels = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  DensityLlfLayout layout;
  std::string error;
  if (!PlanDensityLlfLayout(static_cast<std::uint64_t>(cols), static_cast<std::uint64_t>(rows), layout, error)) {
    platform::LogGpuDebug("%s %s", apply.label, error.c_str());
    return {};
  }
  const bool external = !llf.field.empty();

  // The memory gate, before anything is allocated or dispatched.
  std::uint64_t curveBytes = 0;
  for (std::size_t i = 0; i < apply.arrayCount; ++i) {
    curveBytes += std::max<std::uint64_t>(apply.arrays[i].count, 1) * sizeof(float);
  }
  const DensityLlfMemoryEstimate estimate = EstimateDensityLlfMemory(layout, pixels * 12, curveBytes, apply.blockSize);
  const GpuMemoryBudget budget = QueryMemoryBudget();
  const std::uint64_t r = budget.recommendedWorkingSetBytes;
  const std::uint64_t a = budget.currentAllocatedBytes;
  const std::uint64_t deltaBytes = external ? pixels * sizeof(float) : 0;
  if (!budget.available || !estimate.ok || estimate.largestBufferBytes > budget.maxBufferBytes || a >= r ||
      estimate.workingSetBytes > std::numeric_limits<std::uint64_t>::max() - deltaBytes ||
      r - a < estimate.workingSetBytes + deltaBytes) {
    platform::LogGpuDebug("%s memory gate refused working_set=%llu delta=%llu budget=%llu allocated=%llu",
                          apply.label, static_cast<unsigned long long>(estimate.workingSetBytes),
                          static_cast<unsigned long long>(deltaBytes), static_cast<unsigned long long>(r),
                          static_cast<unsigned long long>(a));
    return {};
  }

  const std::size_t n = static_cast<std::size_t>(pixels);
  OpenClBufferLease input = AcquireInputBuffer(transmittance);
  // The result's own page-aligned memory as the output when the device can
  // write it in place; else an output buffer read back.
  cv::Mat result;
  result.allocator = GetMmapMatAllocator();
  result.create(rows, cols, CV_32FC3);
  OpenClBufferLease output = WrapMatNoCopy(result);
  const bool inPlace = static_cast<bool>(output);
  if (!inPlace) output = AcquireOutputBuffer(n * 12);
  OpenClBufferLease block = AcquireOutputBuffer(apply.blockSize);
  if (!input || !output || !block || !UploadBytes(block.buffer(), apply.block, apply.blockSize)) return {};
  OpenClCurveLease curves;
  if (apply.arrayCount > 0) {
    curves = AcquireCurveBuffer(apply.arrays, apply.arrayCount);
    if (!curves) return {};
  }
  // Working buffers live on the device only and go with the call.
  OpenClBufferLease calibrated = AcquirePrivateScratch(n * 12);
  OpenClBufferLease mean = AcquirePrivateScratch(n * sizeof(float));
  OpenClBufferLease filtered = AcquirePrivateScratch(external ? sizeof(float) : n * sizeof(float));
  OpenClBufferLease packed = AcquirePrivateScratch(external ? sizeof(float) : layout.packedBytes);
  OpenClBufferLease recon = AcquirePrivateScratch(external ? sizeof(float) : layout.reconBytes);
  if (!calibrated || !mean || !filtered || !packed || !recon) return {};
  OpenClBufferLease nonFinite = AcquirePrivateScratch(sizeof(cl_int));
  const cl_int clear = 0;
  if (!nonFinite || !UploadBytes(nonFinite.buffer(), &clear, sizeof clear)) return {};
  OpenClBufferLease delta;
  if (external) {
    delta = UploadFloatPlane(llf.field);
    if (!delta) return {};
  }

  platform::OpenClCommandBuffer commands(queue(), apply.label);
  Arguments& prepare = commands.DispatchLinear(*apply.prepare, n);
  prepare.Buffer(0, input.buffer())
      .Buffer(1, calibrated.buffer())
      .Buffer(2, block.buffer())
      .Buffer(3, mean.buffer())
      .Value<cl_uint>(4, static_cast<cl_uint>(n))
      .Buffer(5, nonFinite.buffer());
  if (apply.bindPrepare) apply.bindPrepare(prepare, curves);
  if (input.wrapsHostMemory()) commands.KeepAlive(input.hostMemory());
  if (!external &&
      !EncodeDensityLlf(llf_, commands, static_cast<std::uint32_t>(cols), static_cast<std::uint32_t>(rows),
                        llf.params, mean.buffer(), filtered.buffer(), packed.buffer(), recon.buffer(), error)) {
    // Nothing was enqueued: the recorded commands go with the buffer.
    platform::LogGpuDebug("%s %s", apply.label, error.c_str());
    return {};
  }
  Arguments& finish = commands.DispatchLinear(*apply.finish, n);
  finish.Buffer(0, calibrated.buffer())
      .Buffer(1, output.buffer())
      .Buffer(2, block.buffer())
      .Buffer(3, mean.buffer())
      .Buffer(4, external ? delta.buffer() : filtered.buffer())
      .Value<cl_int>(5, external ? 1 : 0)
      .Value<cl_uint>(6, static_cast<cl_uint>(n));
  if (apply.bindFinish) apply.bindFinish(finish, curves, input.buffer());

  if (inPlace) {
    commands.SyncToHost(output.buffer(), n * 12);
    commands.KeepAlive(output.hostMemory());
  } else {
    commands.ReadBuffer(output.buffer(), 0, n * 12, result.data);
  }
  cl_int sawNonFinite = 0;
  commands.ReadBuffer(nonFinite.buffer(), 0, sizeof sawNonFinite, &sawNonFinite);
  cv::Mat meanHost;
  cv::Mat filteredHost;
  if (llfField != nullptr && !external) {
    meanHost.create(rows, cols, CV_32FC1);
    filteredHost.create(rows, cols, CV_32FC1);
    commands.ReadBuffer(mean.buffer(), 0, n * sizeof(float), meanHost.data);
    commands.ReadBuffer(filtered.buffer(), 0, n * sizeof(float), filteredHost.data);
  }
  if (!CommitAndWait(commands)) {
    health_.RecordFailure(apply.label);
    return {};
  }
  health_.RecordSuccess();
  if (sawNonFinite != 0 && (!external || apply.finiteWithField)) {
    platform::LogGpuDebug("%s refused: non-finite calibrated density", apply.label);
    return {};
  }
  if (llfField != nullptr) {
    if (external) {
      *llfField = llf.field.clone();
    } else {
      cv::subtract(filteredHost, meanHost, *llfField);
    }
  }
  return result;
}

cv::Mat OpenClApplyBackend::ApplyRollDensityLlf(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                                const DensityResponseCurve& curve, const AeResult& ae,
                                                const FilmAnalysisSettings& settings,
                                                const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                                                const DensityLlfRequest* llf, cv::Mat* llfField) {
  if (curve.responseModelVersion == kSpectralResponseModel) {
    if (!AdmitsSpectralDensityLlf(llf, options.spectralProgram != nullptr, llfField)) return {};
    try {
      return BuildSpectralApplyProgram(*options.spectralProgram, transmittance, adjust, this, options.neutralInverse);
    } catch (const std::exception&) {
      return {};
    }
  }
  if (options.spectralProgram) {
    if (llfField != nullptr) llfField->release();
    return {};
  }
  switch (CheckDensityLlfRequest(transmittance, llf, llfField)) {
    case DensityLlfRoad::kRefused:
      return {};
    case DensityLlfRoad::kPlain:
      return RollApply(transmittance, profile, curve, ae, settings, adjust, options.neutralInverse, nullptr);
    case DensityLlfRoad::kFiltered:
      break;
  }
  const std::size_t n = curve.xG.size();
  const bool equalCurves = n >= 2 && curve.densityR.size() == n && curve.xR.size() == n &&
                           curve.densityG.size() == n && curve.densityB.size() == n && curve.xB.size() == n;
  if (!equalCurves) return {};
  RollParamsGPU params = FillRollParams(curve, RollApplyScalarsOf(profile, ae, settings), adjust, true);
  params.neutral_inverse_enabled = NeutralInverseModelId(options.neutralInverse).lut != nullptr ? 1 : 0;
  const CurveArray arrays[6] = {{curve.densityR.data(), n}, {curve.xR.data(), n}, {curve.densityG.data(), n},
                                {curve.xG.data(), n},       {curve.densityB.data(), n}, {curve.xB.data(), n}};
  DensityLlfApply apply;
  apply.label = "apply_roll";
  apply.prepare = &film_.rollLlfPrepare;
  apply.finish = &film_.rollLlfFinish;
  apply.block = &params;
  apply.blockSize = sizeof params;
  apply.arrays = arrays;
  apply.arrayCount = 6;
  // As on the CPU road, a delta field is added to whatever the densities
  // are.
  apply.finiteWithField = false;
  apply.bindFinish = [this](Arguments& a, const OpenClCurveLease& curves, cl_mem) {
    a.Buffer(7, curves.buffer());
    for (cl_uint k = 0; k < 6; ++k) a.Value<cl_uint>(8 + k, FloatIndex(curves.offsets()[k]));
    a.Buffer(14, neutralTable_.get());
  };
  cv::Mat result = RunDensityLlfApply(transmittance, *llf, apply, llfField);
  if (result.empty() && llfField != nullptr) llfField->release();
  return result;
}

cv::Mat OpenClApplyBackend::ApplyPerFrameDensityLlf(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                                    const AdjustmentToneParams* adjust,
                                                    const FilmApplyOptions& options, const DensityLlfRequest* llf,
                                                    cv::Mat* llfField) {
  switch (CheckDensityLlfRequest(transmittance, llf, llfField)) {
    case DensityLlfRoad::kRefused:
      return {};
    case DensityLlfRoad::kPlain:
      return PerFrameApply(transmittance, params, adjust, options.neutralInverse);
    case DensityLlfRoad::kFiltered:
      break;
  }
  PerFrameParamsGPU block = FillPerFrameParams(params, adjust, true);
  block.neutral_inverse_enabled = NeutralInverseModelId(options.neutralInverse).lut != nullptr ? 1 : 0;
  // The gray-axis pull reads the frame's 18 gray-axis values; its weight is
  // 0 when the pull is off.
  std::array<float, 18> pull{};
  if (options.neutralInverse == 0) {
    for (std::size_t i = 0; i < pull.size(); ++i) pull[i] = params.grayAxisV1[i];
  }
  const CurveArray arrays[4] = {{params.xs.data(), params.xs.size()},
                                {params.kr.data(), params.kr.size()},
                                {params.kb.data(), params.kb.size()},
                                {pull.data(), pull.size()}};
  DensityLlfApply apply;
  apply.label = "density_llf_per_frame";
  apply.prepare = &film_.perFrameLlfPrepare;
  apply.finish = &film_.perFrameLlfFinish;
  apply.block = &block;
  apply.blockSize = sizeof block;
  apply.arrays = arrays;
  apply.arrayCount = 4;
  apply.bindFinish = [this](Arguments& a, const OpenClCurveLease& curves, cl_mem image) {
    a.Buffer(7, curves.buffer());
    for (cl_uint k = 0; k < 4; ++k) a.Value<cl_uint>(8 + k, FloatIndex(curves.offsets()[k]));
    a.Buffer(12, neutralTable_.get());
    a.Buffer(13, image);
  };
  cv::Mat result = RunDensityLlfApply(transmittance, *llf, apply, llfField);
  if (result.empty() && llfField != nullptr) llfField->release();
  return result;
}

cv::Mat OpenClApplyBackend::ApplyBlackWhiteDensityLlf(const cv::Mat& transmittance, const BwApplyParams& params,
                                                      const AdjustmentToneParams* adjust,
                                                      const DensityLlfRequest* llf, cv::Mat* llfField) {
  switch (CheckDensityLlfRequest(transmittance, llf, llfField)) {
    case DensityLlfRoad::kRefused:
      return {};
    case DensityLlfRoad::kPlain:
      return ApplyBlackWhite(transmittance, params, adjust);
    case DensityLlfRoad::kFiltered:
      break;
  }
  const BwParamsGPU block = FillBwParams(params, adjust);
  DensityLlfApply apply;
  apply.label = "density_llf_bw";
  apply.prepare = &film_.blackWhiteLlfPrepare;
  apply.finish = &film_.blackWhiteLlfFinish;
  apply.block = &block;
  apply.blockSize = sizeof block;
  apply.bindPrepare = [this](Arguments& a, const OpenClCurveLease&) { a.Buffer(6, blackWhiteCurve_.get()); };
  cv::Mat result = RunDensityLlfApply(transmittance, *llf, apply, llfField);
  if (result.empty() && llfField != nullptr) llfField->release();
  return result;
}

}  // namespace vell
