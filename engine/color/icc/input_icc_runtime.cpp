#include "engine/color/icc/input_icc_runtime.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <opencv2/core.hpp>

#include "engine/color/color_reasons.h"
#include "engine/color/gpu_shader_program.h"
#include "engine/color/icc/input_icc_lut_program.h"
#include "engine/compute/interface/apply_backend.h"
#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/input_icc_shader.h"
#include "engine/color/icc/input_icc_transform_context.h"

namespace vell {
namespace {

constexpr int kValidationChunkRows = 8192;
constexpr float kUnitGains[3] = {1.0f, 1.0f, 1.0f};
constexpr double kAcceptAbsolute = 2e-4;
constexpr double kAcceptRelative = 2e-4;
constexpr float kAnalyticDomainLo = -16.0f;
constexpr float kAnalyticDomainHi = 64.0f;

bool Fail(std::string* reason, const char* code) {
  if (reason != nullptr) *reason = code;
  return false;
}

bool GainUsable(float g) { return std::isfinite(g) && g >= 0.0625f && g <= 16.0f; }

cv::Mat ColumnOf(const std::vector<cv::Vec3f>& samples) {
  cv::Mat column(static_cast<int>(samples.size()), 1, CV_32FC3);
  for (std::size_t i = 0; i < samples.size(); ++i) column.at<cv::Vec3f>(static_cast<int>(i), 0) = samples[i];
  return column;
}

// The acceptance grid of an analytic program: every triple of the fixed
// values and the curves' break points, red slowest.
cv::Mat AnalyticAcceptanceSamples(const InputIccTransformContext& context) {
  std::vector<float> values = {-16.0f, -4.0f, -1.0f, -0.25f, -0.01f, 0.0f, 1e-5f, 0.0031308f, 0.018f,
                               0.04045f, 0.18f, 0.5f, 0.75f, 1.0f, 2.0f, 4.0f, 16.0f, 64.0f};
  for (int c = 0; c < 3; ++c) {
    const double x0 = InputIccTrcBreakPoint(context, c);
    if (std::isfinite(x0) && x0 > -16.0 && x0 < 64.0) {
      values.push_back(static_cast<float>(x0 - 1e-6));
      values.push_back(static_cast<float>(x0));
      values.push_back(static_cast<float>(x0 + 1e-6));
    }
  }
  std::vector<cv::Vec3f> samples;
  samples.reserve(values.size() * values.size() * values.size());
  for (float r : values) {
    for (float g : values) {
      for (float b : values) samples.emplace_back(r, g, b);
    }
  }
  return ColumnOf(samples);
}

// The validation points of a LUT program of edge n: cell centres, 4096
// pseudo-random points and the 257 greys.
cv::Mat LutAcceptanceSamples(std::uint32_t n) {
  std::vector<cv::Vec3f> samples;
  const float step = 1.0f / static_cast<float>(n - 1);
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    for (std::uint32_t j = 0; j + 1 < n; ++j) {
      for (std::uint32_t k = 0; k + 1 < n; ++k) {
        samples.emplace_back((static_cast<float>(i) + 0.5f) * step, (static_cast<float>(j) + 0.5f) * step,
                             (static_cast<float>(k) + 0.5f) * step);
      }
    }
  }
  std::uint32_t s = 292922032u;
  auto next = [&s]() {
    s = 1664525u * s + 1013904223u;
    return static_cast<float>(static_cast<double>(s >> 8) / 16777215.0);
  };
  for (int i = 0; i < 4096; ++i) {
    const float r = next();
    const float g = next();
    const float b = next();
    samples.emplace_back(r, g, b);
  }
  for (int j = 0; j <= 256; ++j) {
    const float v = static_cast<float>(j) / 256.0f;
    samples.emplace_back(v, v, v);
  }
  return ColumnOf(samples);
}

std::shared_ptr<InputIccSlotRuntime> CpuRuntime(const InputIccSlot& slot, ApplyBackend* backend) {
  auto runtime = std::make_shared<InputIccSlotRuntime>();
  runtime->destination = slot.destination;
  runtime->profile = slot.profile;
  runtime->backend = backend;
  return runtime;
}

}  // namespace

bool ValidateInputProfileProgram(ApplyBackend& backend, const std::shared_ptr<const InputProfileProgram>& program,
                                 const InputIccTransformContext& context, const cv::Mat& samples,
                                 InputProfileValidationStats* stats) {
  if (stats != nullptr) *stats = InputProfileValidationStats{};
  if (!program || samples.empty() || samples.dims != 2 || samples.type() != CV_32FC3) return false;
  for (int first = 0; first < samples.rows; first += kValidationChunkRows) {
    const cv::Mat chunk = samples.rowRange(first, std::min(samples.rows, first + kValidationChunkRows));
    const cv::Mat cpu = TransformRgbRows(context, chunk);
    if (!IsFiniteRgbImage(cpu)) return false;
    cv::Mat gpu;
    if (!backend.ApplyKeyedInputProfile(chunk, program, gpu, kUnitGains)) return false;
    if (gpu.size() != chunk.size() || !IsFiniteRgbImage(gpu)) return false;
    for (int y = 0; y < cpu.rows; ++y) {
      const float* c = cpu.ptr<float>(y);
      const float* g = gpu.ptr<float>(y);
      for (int x = 0; x < cpu.cols * 3; ++x) {
        const double difference = std::fabs(static_cast<double>(g[x]) - c[x]);
        if (stats != nullptr) stats->maxAbsDifference = std::max(stats->maxAbsDifference, difference);
        if (difference > kAcceptRelative * std::fabs(static_cast<double>(c[x])) + kAcceptAbsolute) return false;
      }
    }
    if (stats != nullptr) stats->samples += static_cast<std::uint64_t>(chunk.rows);
  }
  return true;
}

std::shared_ptr<const InputIccSlotRuntime> BuildInputIccRuntime(const InputIccSlot& slot, ApplyBackend* backend) {
  if (slot.destination > 1 || !slot.profile) return nullptr;
  const InputIccTransformContext context = OpenInputIccTransform(slot.profile->bytes, slot.destination);
  if (context.transform == nullptr) return nullptr;
  auto runtime = CpuRuntime(slot, backend);
  if (backend == nullptr) return runtime;

  const std::string name = backend->BackendName();
  std::int32_t language = -1;
  if (name == "metal") language = kGpuLanguageMetal;
  if (name == "d3d12") language = kGpuLanguageHlsl;
  if (name == "opencl") language = kGpuLanguageOpenCl;
  if (language < 0) return runtime;

  if (slot.profile->isLut == 0) {
    const GpuShaderProgram program = CompileInputIccShader(context, slot.profile->bytes, language);
    std::shared_ptr<const InputProfileProgram> handle = program.valid ? backend->InputProfileCompile(program) : nullptr;
    if (handle && ValidateInputProfileProgram(*backend, handle, context, AnalyticAcceptanceSamples(context), nullptr)) {
      runtime->program = std::move(handle);
      runtime->kind = kInputIccRuntimeAnalytic;
      runtime->domainLo = kAnalyticDomainLo;
      runtime->domainHi = kAnalyticDomainHi;
      return runtime;
    }
  }

  {
    try {
      for (const std::uint32_t n : {17u, 33u, 65u}) {
        const int edge = static_cast<int>(n);
        cv::Mat grid(edge * edge, edge, CV_32FC3);
        const float step = 1.0f / static_cast<float>(n - 1);
        for (int i = 0; i < edge; ++i) {
          for (int j = 0; j < edge; ++j) {
            auto* row = grid.ptr<cv::Vec3f>(i * edge + j);
            for (int k = 0; k < edge; ++k) row[k] = cv::Vec3f(i * step, j * step, k * step);
          }
        }
        const cv::Mat table = TransformRgbRows(context, grid);
        if (!IsFiniteRgbImage(table)) break;
        std::vector<float> values(table.ptr<float>(0), table.ptr<float>(0) + table.total() * 3);
        const GpuShaderProgram program = BuildInputIccLutProgram(values, n, language);
        if (!program.valid) break;
        std::shared_ptr<const InputProfileProgram> handle = backend->InputProfileCompile(program);
        if (!handle) break;
        if (ValidateInputProfileProgram(*backend, handle, context, LutAcceptanceSamples(n), nullptr)) {
          runtime->program = std::move(handle);
          runtime->kind = kInputIccRuntimeLut;
          runtime->lutSize = n;
          return runtime;
        }
      }
    } catch (const std::exception&) {
      // An OCIO failure ends the attempts: the slot runs on the CPU.
    }
  }
  return runtime;
}

std::shared_ptr<InputIccRuntime> VerifyInputIccProfileIdentity(const InputColorRecipe& recipe,
                                                               std::shared_ptr<const ValidatedIccProfile> rawProfile,
                                                               std::shared_ptr<const ValidatedIccProfile> rgbProfile,
                                                               std::string* reason, ApplyBackend* backend) {
  if (reason != nullptr) reason->clear();
  if (!ValidateInputColorRecipe(recipe, reason)) return nullptr;
  const bool rawMatches = recipe.raw.has_value() ? (rawProfile && rawProfile->sha256 == recipe.raw->sha256) : !rawProfile;
  if (!rawMatches) {
    Fail(reason, color_reason::kInputIccRawProfileIdentity);
    return nullptr;
  }
  const bool rgbMatches = recipe.rgb.has_value() ? (rgbProfile && rgbProfile->sha256 == recipe.rgb->sha256) : !rgbProfile;
  if (!rgbMatches) {
    Fail(reason, color_reason::kInputIccRgbProfileIdentity);
    return nullptr;
  }
  std::shared_ptr<InputIccRuntime> binding(new InputIccRuntime());
  binding->recipe_ = recipe;
  binding->backend_ = backend;
  for (std::uint32_t i = 0; i < 4; ++i) {
    binding->slots_[i].destination = i / 2;
    binding->slots_[i].profile = (i % 2 == 0) ? rawProfile : rgbProfile;
  }
  return binding;
}

InputIccRuntime::InputIccRuntime() = default;
InputIccRuntime::~InputIccRuntime() = default;

std::shared_ptr<const InputIccSlotRuntime> InputIccRuntime::SlotRuntime(std::uint32_t role,
                                                                        std::uint32_t destination) const {
  if (role > 1 || destination > 1) return nullptr;
  InputIccSlot& slot = slots_[role + 2 * destination];
  if (!slot.profile) return nullptr;
  std::call_once(slot.once, [this, &slot]() { slot.runtime = BuildInputIccRuntime(slot, backend_); });
  return slot.runtime;
}

bool ApplyInputIccTransform(const InputIccBinding* binding, std::uint32_t role, const cv::Mat& samples,
                            cv::Mat* out, const std::array<float, 3>& gains, bool allowCpu,
                            std::uint64_t* tileCounts, std::string* error, std::uint32_t destination) {
  if (error != nullptr) error->clear();
  if (tileCounts != nullptr) *tileCounts = 0;
  if (role > 1) return Fail(error, color_reason::kInputIccRoleInvalid);
  if (destination >= 2) return Fail(error, color_reason::kInputIccDestinationInvalid);
  if (binding == nullptr) return Fail(error, color_reason::kInputIccRuntimeUnavailable);
  const std::shared_ptr<const ValidatedIccProfile>& profile = role == 0 ? binding->rawProfile() : binding->rgbProfile();
  if (!profile) return Fail(error, color_reason::kInputIccRoleUnbound);
  if (out == nullptr || samples.empty() || samples.dims != 2 || samples.type() != CV_32FC3) {
    return Fail(error, color_reason::kInputIccSamplesInvalid);
  }
  const std::shared_ptr<const InputIccSlotRuntime> runtime = binding->SlotRuntime(role, destination);
  if (!runtime) return Fail(error, color_reason::kInputIccRuntimeUnavailable);
  const InputIccTransformContext request = OpenInputIccTransform(profile->bytes, destination);
  if (request.transform == nullptr) return Fail(error, color_reason::kInputIccRequestUnavailable);

  std::uint64_t gpuTiles = 0;
  std::uint64_t cpuTiles = 0;
  try {
    cv::Mat result(samples.rows, samples.cols, CV_32FC3);
    const int tileWidth = std::min(samples.cols, kInputIccMaxTilePixels);
    const int tileHeight = std::max(kInputIccMaxTilePixels / tileWidth, 1);
    const bool unitGains = gains[0] == 1.0f && gains[1] == 1.0f && gains[2] == 1.0f;
    for (int y = 0; y < samples.rows; y += tileHeight) {
      for (int x = 0; x < samples.cols; x += tileWidth) {
        const cv::Rect rect(x, y, std::min(tileWidth, samples.cols - x), std::min(tileHeight, samples.rows - y));
        const cv::Mat tile = samples(rect);
        bool usable = GainUsable(gains[0]) && GainUsable(gains[1]) && GainUsable(gains[2]) &&
                      rect.area() <= kInputIccMaxTilePixels;
        float lo = 0.0f;
        float hi = 0.0f;
        if (usable) {
          lo = std::numeric_limits<float>::infinity();
          hi = -lo;
          for (int r = 0; r < tile.rows && usable; ++r) {
            const float* p = tile.ptr<float>(r);
            for (int i = 0; i < tile.cols * 3; ++i) {
              const float v = p[i] * gains[static_cast<std::size_t>(i % 3)];
              if (!std::isfinite(v)) {
                usable = false;
                break;
              }
              lo = std::min(lo, v);
              hi = std::max(hi, v);
            }
          }
        }
        cv::Mat evaluated;
        bool onGpu = false;
        if (usable && runtime->program && runtime->backend != nullptr && lo >= runtime->domainLo &&
            hi <= runtime->domainHi) {
          cv::Mat gpu;
          if (runtime->backend->ApplyKeyedInputProfile(tile, runtime->program, gpu, gains.data()) && gpu.size() == tile.size() &&
              IsFiniteRgbImage(gpu)) {
            evaluated = gpu;
            onGpu = true;
          }
        }
        if (evaluated.empty() && usable && allowCpu) {
          // A new image for the gained copy: the caller's pixels stay as they are.
          cv::Mat scaled;
          if (unitGains) {
            scaled = tile;
          } else {
            cv::multiply(tile, cv::Scalar(gains[0], gains[1], gains[2]), scaled);
          }
          cv::Mat cpu = TransformRgbRows(request, scaled);
          if (IsFiniteRgbImage(cpu)) evaluated = cpu;
        }
        if (evaluated.empty()) return Fail(error, color_reason::kInputIccTileEvaluationFailed);
        evaluated.copyTo(result(rect));
        ++(onGpu ? gpuTiles : cpuTiles);
      }
    }
    *out = std::move(result);
  } catch (const std::exception&) {
    return Fail(error, color_reason::kInputIccSourceEvaluationFailed);
  }
  if (tileCounts != nullptr) *tileCounts = (cpuTiles << 32) | (gpuTiles & 0xffffffffu);
  return true;
}

}  // namespace vell
