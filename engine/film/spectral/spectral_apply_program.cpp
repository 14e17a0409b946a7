#include "engine/film/spectral/spectral_apply_program.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/gpu_shader_description.h"
#include "engine/film/density/fast_log_exp.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/film_reasons.h"
#include "engine/film/spectral/spectral_shader_source.h"
#include "engine/input/memory/mmap_mat_allocator.h"
#include "foundation/hashing/sha256.h"
#include "foundation/threads/parallel_rows.h"
#include "project/records/spectral_lut.h"

namespace vell {
namespace {

constexpr const char* kNeutralKey = "neutral";
constexpr const char* kFilmCurveTag = "|film_curve=";
constexpr float kSmallestTransmittance = 1e-30f;

bool AdjustOn(const AdjustmentToneParams* adjust) { return adjust != nullptr && (adjust->identity & 1) == 0; }
bool CurvesOn(const AdjustmentToneParams* adjust) { return AdjustOn(adjust) && adjust->densityCurveActive == 1; }

void AppendWord(std::vector<std::uint8_t>& bytes, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
}

std::vector<float> ProgramTable(const SpectralLut& lut) {
  std::vector<float> table(lut.payload.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::size_t c = i % 3;
    table[i] = static_cast<float>((static_cast<double>(lut.payload[i]) - lut.baseApd[c]) * kSpectralChannelWeights[c]);
  }
  return table;
}

// True when every value of the image is finite (exponent bits not all set).
bool AllFinite(const cv::Mat& image) {
  const int values = image.cols * image.channels();
  std::atomic<bool> bad{false};
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow && !bad.load(std::memory_order_relaxed); ++y) {
      const auto* row = image.ptr<std::uint32_t>(y);
      bool found = false;
      for (int i = 0; i < values; ++i) found |= (row[i] & 0x7f800000u) == 0x7f800000u;
      if (found) bad.store(true, std::memory_order_relaxed);
    }
  });
  return !bad.load();
}

std::shared_ptr<const SpectralApplyProgram> FindOrBuild(const FrozenSpectralLut& frozen, const std::string& key,
                                                        const AdjustmentToneParams* adjust, ApplyBackend* backend,
                                                        int filmCurveMode) {
  std::lock_guard<std::mutex> lock(frozen.mutex);
  auto& programs = frozen.programs;
  for (auto it = programs.begin(); it != programs.end(); ++it) {
    if ((*it)->key == key && (*it)->backend == backend) {
      std::shared_ptr<const SpectralApplyProgram> found = *it;
      programs.erase(it);
      programs.push_back(found);
      return found;
    }
  }
  auto program = std::make_shared<SpectralApplyProgram>();
  program->key = key;
  program->backend = backend;
  program->table = ProgramTable(*frozen.lut);
  if (backend != nullptr && backend->IsGpu()) {
    GpuShaderProgram shader;
    GenerateSpectralShader(shader, *frozen.lut, program->table, adjust, backend->OcioShaderOption(), filmCurveMode);
    if (!shader.valid) throw std::runtime_error(film_reason::kSpectralGpuProgramUnavailable);
    program->gpuProgram = backend->InputProfileCompile(shader);
    if (!program->gpuProgram) throw std::runtime_error(film_reason::kSpectralGpuCompileFailed);
  }
  if (programs.size() >= kSpectralProgramCacheSize) programs.erase(programs.begin());
  programs.push_back(program);
  return program;
}

// The conversion of one band of rows on the CPU.
class CpuConversion {
 public:
  CpuConversion(const SpectralLut& lut, const SpectralApplyProgram& program, const AdjustmentToneParams* adjust,
                int filmCurveMode)
      : table_(program.table.data()),
        n_(lut.edge),
        tetrahedral_(lut.version == 2),
        adjust_(adjust),
        curves_(CurvesOn(adjust)),
        adjustOn_(AdjustOn(adjust)),
        filmCurveMode_(filmCurveMode),
        filmCurve_(NeutralInverseModelId(filmCurveMode).lutCount != 0) {
    if (adjustOn_) {
      offset_ = adjust->densityOffset;
      gain_ = adjust->densityGainFactor;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      low_[c] = static_cast<float>(lut.densityLow[c]);
      span_[c] = static_cast<float>(lut.densityHigh[c] - lut.densityLow[c]);
    }
    const auto [low, high] = std::minmax_element(program.table.begin(), program.table.end());
    tMin_ = *low;
    tMax_ = *high;
    stride_ = {3, 3 * n_, 3 * n_ * n_};
  }

  // Each row runs in pieces of kPiece pixels: the lookup into three value
  // planes, the density curves over the planes, then codes, film curve and
  // adjustments per pixel.
  void Rows(const cv::Mat& image, cv::Mat& output, int firstRow, int endRow) const {
    constexpr int kPiece = 512;
    std::vector<float> logs(3 * kPiece);
    std::vector<int> index(3 * kPiece);
    std::array<std::vector<float>, 3> planes;
    for (auto& plane : planes) plane.resize(kPiece);
    // The channel constants repeated along an interleaved row, so that the
    // coordinates of a piece are one plain loop.
    std::vector<float> lows(3 * kPiece), spans(3 * kPiece);
    for (std::size_t k = 0; k < lows.size(); ++k) {
      lows[k] = low_[k % 3];
      spans[k] = span_[k % 3];
    }
    const float toDensity = static_cast<float>(-1.0 / std::log(10.0));
    const float top = static_cast<float>(n_ - 1);
    const int last = n_ - 2;
    for (int y = firstRow; y < endRow; ++y) {
      for (int x0 = 0; x0 < image.cols; x0 += kPiece) {
        const int count = std::min(kPiece, image.cols - x0);
        const int values = 3 * count;
        const float* in = image.ptr<float>(y) + 3 * x0;
        float* out = output.ptr<float>(y) + 3 * x0;
        float* f = logs.data();
        for (int k = 0; k < values; ++k) f[k] = std::max(in[k], kSmallestTransmittance);
        FastLogs(f, f, values);
        // Table coordinates: node index and fraction per channel.
        for (int k = 0; k < values; ++k) {
          const float p = std::clamp((f[k] * toDensity - lows[static_cast<std::size_t>(k)]) /
                                         spans[static_cast<std::size_t>(k)],
                                     0.0f, 1.0f) *
                          top;
          const int i = std::min(static_cast<int>(p), last);
          index[static_cast<std::size_t>(k)] = i;
          f[k] = p - static_cast<float>(i);
        }
        for (int x = 0; x < count; ++x) {
          const std::size_t at = 3 * static_cast<std::size_t>(x);
          const std::array<int, 3> i = {index[at], index[at + 1], index[at + 2]};
          const std::array<float, 3> fx = {f[at], f[at + 1], f[at + 2]};
          const std::array<float, 3> v = tetrahedral_ ? Tetrahedral(i, fx) : Trilinear(i, fx);
          for (std::size_t c = 0; c < 3; ++c) planes[c][static_cast<std::size_t>(x)] = v[c];
        }
        if (curves_) {
          EvaluateDensityCurvePlanes(planes[0].data(), planes[1].data(), planes[2].data(), count, *adjust_, tMin_,
                                     tMax_);
        }
        for (int x = 0; x < count; ++x) {
          std::array<float, 3> code{};
          for (std::size_t c = 0; c < 3; ++c) code[c] = (500.0f * planes[c][static_cast<std::size_t>(x)] + 95.0f) / 1023.0f;
          if (filmCurve_) code = ApplyNeutralInverseToPixel(filmCurveMode_, code[0], code[1], code[2]);
          for (std::size_t c = 0; c < 3; ++c) {
            float q = code[c];
            if (adjustOn_) q = (((q * 1023.0f - 95.0f) / 500.0f + offset_[c]) * gain_ * 500.0f + 95.0f) / 1023.0f;
            if (!std::isfinite(q)) throw std::invalid_argument(film_reason::kSpectralAdjustmentNonfinite);
            out[3 * x + static_cast<int>(c)] = q;
          }
        }
      }
    }
  }

 private:
  const float* Node(const std::array<int, 3>& i) const {
    return table_ + i[0] * stride_[0] + i[1] * stride_[1] + i[2] * stride_[2];
  }

  std::array<float, 3> Tetrahedral(const std::array<int, 3>& i, const std::array<float, 3>& f) const {
    // The same sorting network as the shader, so ties pick the same axes.
    std::array<int, 3> order = {0, 1, 2};
    auto sort = [&](int a, int b) {
      if (f[static_cast<std::size_t>(order[static_cast<std::size_t>(a)])] <
          f[static_cast<std::size_t>(order[static_cast<std::size_t>(b)])]) {
        std::swap(order[static_cast<std::size_t>(a)], order[static_cast<std::size_t>(b)]);
      }
    };
    sort(0, 1);
    sort(1, 2);
    sort(0, 1);
    const float fa = f[static_cast<std::size_t>(order[0])];
    const float fb = f[static_cast<std::size_t>(order[1])];
    const float fc = f[static_cast<std::size_t>(order[2])];
    const float* t0 = Node(i);
    const float* t1 = t0 + stride_[static_cast<std::size_t>(order[0])];
    const float* t2 = t1 + stride_[static_cast<std::size_t>(order[1])];
    const float* t3 = t0 + stride_[0] + stride_[1] + stride_[2];
    std::array<float, 3> v{};
    for (std::size_t c = 0; c < 3; ++c) {
      v[c] = (1.0f - fa) * t0[c] + (fa - fb) * t1[c] + (fb - fc) * t2[c] + fc * t3[c];
    }
    return v;
  }

  std::array<float, 3> Trilinear(const std::array<int, 3>& i, const std::array<float, 3>& f) const {
    std::array<float, 3> v{};
    const float* base = Node(i);
    for (int corner = 0; corner < 8; ++corner) {
      const int x = corner & 1, y = (corner >> 1) & 1, z = (corner >> 2) & 1;
      const float* t = base + x * stride_[0] + y * stride_[1] + z * stride_[2];
      const float w = (x ? f[0] : 1.0f - f[0]) * (y ? f[1] : 1.0f - f[1]) * (z ? f[2] : 1.0f - f[2]);
      for (std::size_t c = 0; c < 3; ++c) v[c] += t[c] * w;
    }
    return v;
  }

  const float* table_;
  int n_;
  bool tetrahedral_;
  const AdjustmentToneParams* adjust_;
  bool curves_;
  bool adjustOn_;
  int filmCurveMode_;
  bool filmCurve_;
  std::array<float, 3> offset_{};
  float gain_ = 1.0f;
  std::array<float, 3> low_{};
  std::array<float, 3> span_{};
  float tMin_ = 0.0f;
  float tMax_ = 0.0f;
  std::array<int, 3> stride_{};
};

}  // namespace

std::unique_ptr<FrozenSpectralLut> LoadFrozenSpectralLut(const std::shared_ptr<const SpectralLut>& lut) {
  if (!lut || !IsValidSpectralLut(*lut)) throw std::invalid_argument(film_reason::kSpectralFrozenLutInvalid);
  auto frozen = std::make_unique<FrozenSpectralLut>();
  frozen->lut = ShareSpectralLut(*lut);
  return frozen;
}

std::shared_ptr<const SpectralLut> ShareSpectralLut(const SpectralLut& lut) {
  return std::make_shared<const SpectralLut>(lut);
}

std::string SpectralProgramKey(const AdjustmentToneParams* adjust, int filmCurveMode) {
  std::string key;
  if (!AdjustOn(adjust)) {
    key = kNeutralKey;
  } else {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(17 + 4096);
    for (float offset : adjust->densityOffset) AppendWord(bytes, offset);
    AppendWord(bytes, adjust->densityGainFactor);
    bytes.push_back(adjust->densityCurveActive);
    if (adjust->densityCurveActive == 1) {
      for (const auto& curve : adjust->curveTables) {
        for (float value : curve) AppendWord(bytes, value);
      }
    }
    key = Sha256Hex(bytes.data(), bytes.size());
  }
  key += kFilmCurveTag;
  key += filmCurveMode == kNeutralInverseModel ? kNeutralInverseModelName : kFilmCurveOffName;
  return key;
}

cv::Mat BuildSpectralApplyProgram(const FrozenSpectralLut& frozen, const cv::Mat& image,
                                  const AdjustmentToneParams* adjust, ApplyBackend* backend, int filmCurveMode) {
  if (image.empty() || image.dims != 2 || image.type() != CV_32FC3 || !AllFinite(image)) return {};
  if (!frozen.lut) throw std::invalid_argument(film_reason::kSpectralFrozenLutInvalid);
  const std::string key = SpectralProgramKey(adjust, filmCurveMode);
  const std::shared_ptr<const SpectralApplyProgram> program =
      FindOrBuild(frozen, key, adjust, backend, filmCurveMode);

  if (program->gpuProgram) {
    static constexpr float kUnitGains[3] = {1.0f, 1.0f, 1.0f};
    cv::Mat output;
    if (!backend->ApplyKeyedInputProfile(image, program->gpuProgram, output, kUnitGains)) {
      throw std::runtime_error(film_reason::kSpectralGpuEvaluationFailed);
    }
    return output;
  }

  // A whole frame's result is page-mapped, like the other film applies'.
  cv::Mat output;
  output.allocator = GetMmapMatAllocator();
  output.create(image.size(), CV_32FC3);
  const CpuConversion conversion(*frozen.lut, *program, adjust, filmCurveMode);
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    conversion.Rows(image, output, firstRow, endRow);
  });
  return output;
}

}  // namespace vell
