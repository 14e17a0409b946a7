// The film applies of the OpenCL backend: the roll, per-frame and
// black-and-white models and the reference applies, one kernel dispatch
// each, computing what the CPU backend computes.
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/opencl/gpu_parameter_fill.h"
#include "engine/compute/opencl/opencl_apply_backend.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/spectral/spectral_apply_program.h"
#include "engine/input/memory/mmap_mat_allocator.h"

namespace vell {
namespace {

constexpr std::uint32_t kSpectralResponseModel = 6;

// The roll curves the kernel evaluates: six tables of one length, at least
// two knots (else the CPU road's per-channel lengths apply).
bool KernelRollCurve(const DensityResponseCurve& curve) {
  if (curve.responseModelVersion == kSpectralResponseModel) return false;
  const std::size_t n = curve.xG.size();
  return n >= 2 && curve.densityR.size() == n && curve.xR.size() == n && curve.densityG.size() == n &&
         curve.densityB.size() == n && curve.xB.size() == n;
}

bool IsDensityOffsetMap(const cv::Mat& map, const cv::Mat& image) {
  return map.type() == CV_32FC1 && map.dims == 2 && map.rows == image.rows && map.cols == image.cols;
}

cl_uint FloatIndex(std::size_t byteOffset) { return static_cast<cl_uint>(byteOffset / sizeof(float)); }

}  // namespace

cv::Mat OpenClApplyBackend::RunFilmKernel(const char* label, const platform::OpenClPipeline& pipeline,
                                          const cv::Mat& transmittance, const void* block, std::size_t blockSize,
                                          const BindFilmArguments& bind) {
  OpenClBufferLease params;
  return RunPixelKernel(label, pipeline, transmittance, [&](platform::OpenClCommandBuffer::Arguments& arguments) {
    params = BindParamsWithinBudget(arguments, 2, block, blockSize);
    return params && bind(arguments);
  });
}

cv::Mat OpenClApplyBackend::RunPixelKernel(const char* label, const platform::OpenClPipeline& pipeline,
                                           const cv::Mat& transmittance, const BindFilmArguments& bind) {
  if (!pipeline || transmittance.type() != CV_32FC3 || transmittance.dims != 2 || !health_.Healthy()) return {};
  const std::size_t n = transmittance.total();
  if (n == 0) return cv::Mat(transmittance.size(), CV_32FC3);
  OpenClBufferLease input = AcquireInputBuffer(transmittance);
  if (!input) return {};
  // The result's own page-aligned memory as the output when the device can
  // write it in place; else an output buffer read back.
  cv::Mat result;
  result.allocator = GetMmapMatAllocator();
  result.create(transmittance.size(), CV_32FC3);
  OpenClBufferLease output = WrapMatNoCopy(result);
  const bool inPlace = static_cast<bool>(output);
  if (!inPlace) output = AcquireOutputBuffer(n * 12);
  if (!output) return {};
  platform::OpenClCommandBuffer commands(queue(), label);
  platform::OpenClCommandBuffer::Arguments& arguments = commands.DispatchLinear(pipeline, n);
  arguments.Buffer(0, input.buffer()).Buffer(1, output.buffer());
  if (!bind(arguments)) return {};
  if (input.wrapsHostMemory()) commands.KeepAlive(input.hostMemory());
  if (inPlace) {
    commands.SyncToHost(output.buffer(), n * 12);
    commands.KeepAlive(output.hostMemory());
  }
  if (!CommitAndWait(commands)) {
    health_.RecordFailure(label);
    return {};
  }
  if (!inPlace && !ReadbackRgbFloat(output.buffer(), transmittance.rows, transmittance.cols, result)) {
    health_.RecordFailure(label);
    return {};
  }
  health_.RecordSuccess();
  return result;
}

cv::Mat OpenClApplyBackend::RollApply(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                      const DensityResponseCurve& curve, const AeResult& ae,
                                      const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                      int neutralInverse, const cv::Mat* densityOffset) {
  if (!KernelRollCurve(curve)) return {};
  RollParamsGPU block = FillRollParams(curve, RollApplyScalarsOf(profile, ae, settings), adjust, true);
  block.neutral_inverse_enabled = NeutralInverseModelId(neutralInverse).lut != nullptr ? 1 : 0;
  OpenClCurveLease curves = AcquireRollCurves(*this, curve);
  if (!curves) return {};
  OpenClBufferLease offsets;
  if (densityOffset != nullptr) {
    offsets = UploadFloatPlane(*densityOffset);
    if (!offsets) return {};
  }
  return RunFilmKernel("apply_roll", film_.roll, transmittance, &block, sizeof block,
                       [&](platform::OpenClCommandBuffer::Arguments& a) {
                         a.Buffer(3, curves.buffer());
                         for (cl_uint k = 0; k < 6; ++k) a.Value<cl_uint>(4 + k, FloatIndex(curves.offsets()[k]));
                         a.Buffer(10, neutralTable_.get());
                         a.Buffer(11, offsets ? offsets.buffer() : neutralTable_.get());
                         a.Value<cl_int>(12, offsets ? 1 : 0);
                         a.Value<cl_uint>(13, static_cast<cl_uint>(transmittance.total()));
                         return true;
                       });
}

cv::Mat OpenClApplyBackend::PerFrameApply(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                          const AdjustmentToneParams* adjust, int neutralInverse) {
  PerFrameParamsGPU block = FillPerFrameParams(params, adjust, true);
  block.neutral_inverse_enabled = NeutralInverseModelId(neutralInverse).lut != nullptr ? 1 : 0;
  // The gray-axis pull reads the frame's 18 gray-axis values in either form
  // of the block; its weight is 0 when the pull is off.
  std::array<float, 18> pull{};
  if (neutralInverse == 0) {
    for (std::size_t i = 0; i < pull.size(); ++i) pull[i] = params.grayAxisV1[i];
  }
  const CurveArray arrays[4] = {{params.xs.data(), params.xs.size()},
                                {params.kr.data(), params.kr.size()},
                                {params.kb.data(), params.kb.size()},
                                {pull.data(), pull.size()}};
  OpenClCurveLease curves = AcquireCurveBuffer(arrays, 4);
  if (!curves) return {};
  return RunFilmKernel("apply_per_frame", film_.perFrame, transmittance, &block, sizeof block,
                       [&](platform::OpenClCommandBuffer::Arguments& a) {
                         a.Buffer(3, curves.buffer());
                         for (cl_uint k = 0; k < 4; ++k) a.Value<cl_uint>(4 + k, FloatIndex(curves.offsets()[k]));
                         a.Buffer(8, neutralTable_.get());
                         a.Value<cl_uint>(9, static_cast<cl_uint>(transmittance.total()));
                         return true;
                       });
}

cv::Mat OpenClApplyBackend::ApplyRoll(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                      const DensityResponseCurve& curve, const AeResult& ae,
                                      const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust) {
  return RollApply(transmittance, profile, curve, ae, settings, adjust, 0, nullptr);
}

cv::Mat OpenClApplyBackend::ApplyRollSpectral(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                              const DensityResponseCurve& curve, const AeResult& ae,
                                              const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                              const FilmApplyOptions& options) {
  // A spectral response with its table converts through the table's
  // program on this device; a spectral response without one, or a table
  // with any other response, is refused.
  if (curve.responseModelVersion == kSpectralResponseModel) {
    if (!options.spectralProgram) return {};
    return BuildSpectralApplyProgram(*options.spectralProgram, transmittance, adjust, this, options.neutralInverse);
  }
  if (options.spectralProgram) return {};
  return RollApply(transmittance, profile, curve, ae, settings, adjust, options.neutralInverse, nullptr);
}

cv::Mat OpenClApplyBackend::ApplyPerFrame(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                          const AdjustmentToneParams* adjust) {
  return PerFrameApply(transmittance, params, adjust, 0);
}

cv::Mat OpenClApplyBackend::ApplyPerFrameNeutralInverse(const cv::Mat& transmittance,
                                                        const PerFrameApplyParams& params,
                                                        const AdjustmentToneParams* adjust,
                                                        const FilmApplyOptions& options) {
  return PerFrameApply(transmittance, params, adjust, options.neutralInverse);
}

cv::Mat OpenClApplyBackend::ApplyBlackWhite(const cv::Mat& transmittance, const BwApplyParams& params,
                                            const AdjustmentToneParams* adjust) {
  const BwParamsGPU block = FillBwParams(params, adjust);
  return RunFilmKernel("apply_black_white", film_.blackWhite, transmittance, &block, sizeof block,
                       [&](platform::OpenClCommandBuffer::Arguments& a) {
                         a.Buffer(3, blackWhiteCurve_.get());
                         a.Value<cl_uint>(4, static_cast<cl_uint>(transmittance.total()));
                         return true;
                       });
}

cv::Mat OpenClApplyBackend::ApplyRollOracle(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                            const DensityResponseCurve& curve, const AeResult& ae,
                                            const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                            const cv::Mat& densityOffset) {
  const cv::Mat* map = IsDensityOffsetMap(densityOffset, transmittance) ? &densityOffset : nullptr;
  return RollApply(transmittance, profile, curve, ae, settings, adjust, 0, map);
}

cv::Mat OpenClApplyBackend::ApplyPerFrameOracle(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                                const AdjustmentToneParams* adjust, const cv::Mat& densityOffset) {
  const PerFrameParamsGPU block = FillPerFrameParams(params, adjust, true);
  OpenClCurveLease curves = AcquirePerFrameCurves(*this, params);
  if (!curves) return {};
  OpenClBufferLease offsets;
  if (IsDensityOffsetMap(densityOffset, transmittance)) {
    offsets = UploadFloatPlane(densityOffset);
    if (!offsets) return {};
  }
  return RunFilmKernel("apply_per_frame_oracle", film_.perFrameOracle, transmittance, &block, sizeof block,
                       [&](platform::OpenClCommandBuffer::Arguments& a) {
                         a.Buffer(3, curves.buffer());
                         for (cl_uint k = 0; k < 3; ++k) a.Value<cl_uint>(4 + k, FloatIndex(curves.offsets()[k]));
                         a.Buffer(7, offsets ? offsets.buffer() : neutralTable_.get());
                         a.Value<cl_int>(8, offsets ? 1 : 0);
                         a.Value<cl_uint>(9, static_cast<cl_uint>(transmittance.total()));
                         return true;
                       });
}

}  // namespace vell
