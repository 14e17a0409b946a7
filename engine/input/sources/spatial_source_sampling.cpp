#include "engine/input/sources/spatial_source_sampling.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "engine/input/reasons/input_reasons.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

constexpr std::int64_t kMaxEdge = std::int64_t{1} << 24;
constexpr int kMaxSamples = 1024;
// Squared normalised radius of the lens circle, with a little room.
constexpr float kLensCircle = 1.0000019073486328125f;  // 1 + 2^-19

bool IsAffine(const std::array<float, 9>& m) { return m[6] == 0.0f && m[7] == 0.0f && m[8] == 1.0f; }

bool IsIdentityTerm(const SpatialRadialTerm& t) {
  return t.inverseScale == 1.0f && t.k[0] == 0.0f && t.k[1] == 0.0f && t.k[2] == 0.0f && t.k[3] == 0.0f;
}

bool SameTerm(const SpatialRadialTerm& a, const SpatialRadialTerm& b) {
  return a.centerX == b.centerX && a.centerY == b.centerY && a.inverseScale == b.inverseScale &&
         a.radiusNormaliser == b.radiusNormaliser && a.k == b.k;
}

bool ValidTerm(const SpatialRadialTerm& t) {
  if (!std::isfinite(t.centerX) || !std::isfinite(t.centerY)) return false;
  if (!std::isfinite(t.inverseScale) || !(t.inverseScale > 0.0f)) return false;
  if (!std::isfinite(t.radiusNormaliser) || !(t.radiusNormaliser > 0.0f)) return false;
  for (const float k : t.k) {
    if (!std::isfinite(k) || std::abs(k) > 2.0f) return false;
  }
  const float monotonic = (1.0f + std::min(2.0f * t.k[0], 0.0f)) + std::min(3.0f * t.k[1], 0.0f) +
                          std::min(4.0f * t.k[2], 0.0f) + std::min(5.0f * t.k[3], 0.0f);
  return monotonic > 0.05f;
}

double Denominator(const std::array<float, 9>& m, double x, double y) {
  return static_cast<double>(m[8]) + std::fma(static_cast<double>(m[6]), x, static_cast<double>(m[7]) * y);
}

// Closed interval arithmetic in single precision, every bound moved one
// step outward after each operation.
struct Interval {
  float lo;
  float hi;
};

Interval Widen(float lo, float hi) {
  lo = std::nextafter(lo, -std::numeric_limits<float>::infinity());
  hi = std::nextafter(hi, std::numeric_limits<float>::infinity());
  if (std::abs(lo) < FLT_MIN) lo = std::min(lo, 0.0f);
  if (std::abs(hi) < FLT_MIN) hi = std::max(hi, 0.0f);
  return {lo, hi};
}

// A constant of the map (already single precision): no rounding to cover.
Interval Point(float v) { return {v, v}; }
Interval Add(Interval a, Interval b) { return Widen(a.lo + b.lo, a.hi + b.hi); }
Interval Sub(Interval a, Interval b) { return Widen(a.lo - b.hi, a.hi - b.lo); }

Interval Mul(Interval a, Interval b) {
  const double p[4] = {static_cast<double>(a.lo) * b.lo, static_cast<double>(a.lo) * b.hi,
                       static_cast<double>(a.hi) * b.lo, static_cast<double>(a.hi) * b.hi};
  return Widen(static_cast<float>(*std::min_element(p, p + 4)), static_cast<float>(*std::max_element(p, p + 4)));
}

Interval Square(Interval a) {
  if (a.lo <= 0.0f && a.hi >= 0.0f) {
    const double m = std::max(static_cast<double>(a.lo) * a.lo, static_cast<double>(a.hi) * a.hi);
    return Widen(0.0f, static_cast<float>(m));
  }
  return Mul(a, a);
}

Interval Sqrt(Interval a) { return Widen(std::sqrt(std::max(a.lo, 0.0f)), std::sqrt(a.hi)); }

bool Usable(Interval a) { return std::isfinite(a.lo) && std::isfinite(a.hi) && a.lo <= a.hi; }

// The sample offsets within a pixel along one direction: [a, b].
Interval SampleSpan(std::int32_t origin, std::int32_t size, std::int32_t samples) {
  double a = 0.0;
  double b = 0.0;
  if (samples >= 2) {
    a = 0.5 / samples - 0.5;
    b = (samples - 0.5) / samples - 0.5;
  }
  return Widen(static_cast<float>(origin + a), static_cast<float>(static_cast<double>(origin) + size - 1 + b));
}

struct SourcePosition {
  float x;
  float y;
};

// Where one channel reads a matrix position; false when the sample is
// dropped (beyond the lens circle).
bool ChannelPosition(const SpatialRadialTerm& t, bool identity, float px, float py, SourcePosition& q) {
  if (identity) {
    q = {px, py};
    return true;
  }
  const float dx = (px - t.centerX) * t.inverseScale;
  const float dy = (py - t.centerY) * t.inverseScale;
  const float nx = dx * t.radiusNormaliser;
  const float ny = dy * t.radiusNormaliser;
  const float r2 = nx * nx + ny * ny;
  if (r2 > kLensCircle) return false;
  float s = 1.0f + r2 * (t.k[1] + t.k[3] * r2);
  if (t.k[0] != 0.0f || t.k[2] != 0.0f) s = s + std::sqrt(r2) * (t.k[0] + t.k[2] * r2);
  q = {t.centerX + dx * s, t.centerY + dy * s};
  return true;
}

}  // namespace

std::optional<std::array<double, 9>> InvertSpatialMatrix(const std::array<float, 9>& matrix) {
  std::array<double, 9> m{};
  for (std::size_t i = 0; i < 9; ++i) m[i] = matrix[i];
  // Cofactors, each a difference of two products.
  const auto cofactor = [&](std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
    return std::fma(m[a], m[b], -(m[c] * m[d]));
  };
  const double c00 = cofactor(4, 8, 5, 7);
  const double c01 = cofactor(5, 6, 3, 8);
  const double c02 = cofactor(3, 7, 4, 6);
  const double det = std::fma(m[0], c00, std::fma(m[1], c01, m[2] * c02));
  if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
  const std::array<double, 9> adjugate{c00,
                                       cofactor(2, 7, 1, 8),
                                       cofactor(1, 5, 2, 4),
                                       c01,
                                       cofactor(0, 8, 2, 6),
                                       cofactor(2, 3, 0, 5),
                                       c02,
                                       cofactor(1, 6, 0, 7),
                                       cofactor(0, 4, 1, 3)};
  std::array<double, 9> inverse{};
  for (std::size_t i = 0; i < 9; ++i) {
    inverse[i] = adjugate[i] / det;
    if (!std::isfinite(inverse[i])) return std::nullopt;
  }
  return inverse;
}

bool IsValidSpatialSourceMap(const SpatialSourceMap& map) {
  if (map.samplesX < 1 || map.samplesX > kMaxSamples || map.samplesY < 1 || map.samplesY > kMaxSamples) return false;
  if (map.sourceWidth < 1 || map.sourceHeight < 1 || map.outputWidth < 1 || map.outputHeight < 1) return false;
  if (map.outputOriginX < 0 || map.outputOriginY < 0 || map.inputOriginX < 0 || map.inputOriginY < 0) return false;
  if (map.inputOriginY >= map.sourceHeight || map.inputOriginX >= map.sourceWidth) return false;
  if (map.sourceWidth > kMaxEdge || map.sourceHeight > kMaxEdge) return false;
  if (std::int64_t{map.outputOriginX} + map.outputWidth > kMaxEdge ||
      std::int64_t{map.outputOriginY} + map.outputHeight > kMaxEdge) {
    return false;
  }
  for (const float v : map.projective) {
    if (!std::isfinite(v)) return false;
  }
  if (!InvertSpatialMatrix(map.projective)) return false;
  const double x0 = map.outputOriginX;
  const double y0 = map.outputOriginY;
  const double x1 = static_cast<double>(map.outputOriginX) + map.outputWidth - 1;
  const double y1 = static_cast<double>(map.outputOriginY) + map.outputHeight - 1;
  const double corners[4] = {Denominator(map.projective, x0, y0), Denominator(map.projective, x0, y1),
                             Denominator(map.projective, x1, y0), Denominator(map.projective, x1, y1)};
  for (const double w : corners) {
    if (w == 0.0 || !((w > 0.0) == (corners[0] > 0.0))) return false;
  }
  return std::all_of(map.radial.begin(), map.radial.end(), ValidTerm);
}

std::optional<cv::Rect> ComputeSpatialSourceFootprint(const SpatialSourceMap& map) {
  if (!IsValidSpatialSourceMap(map) || !IsAffine(map.projective)) return std::nullopt;
  const std::array<float, 9>& m = map.projective;
  const Interval x = SampleSpan(map.outputOriginX, map.outputWidth, map.samplesX);
  const Interval y = SampleSpan(map.outputOriginY, map.outputHeight, map.samplesY);
  const Interval px = Add(Add(Mul(Point(m[0]), x), Mul(Point(m[1]), y)), Point(m[2]));
  const Interval py = Add(Add(Mul(Point(m[3]), x), Mul(Point(m[4]), y)), Point(m[5]));
  if (!Usable(px) || !Usable(py)) return std::nullopt;

  const float e = map.edgeTolerance != 0 ? 0.5f : 0.0f;
  const auto lastX = static_cast<float>(map.sourceWidth - 1);
  const auto lastY = static_cast<float>(map.sourceHeight - 1);
  int minX = map.sourceWidth;
  int minY = map.sourceHeight;
  int maxX = -1;
  int maxY = -1;
  bool any = false;
  for (const SpatialRadialTerm& t : map.radial) {
    Interval qx = px;
    Interval qy = py;
    if (!IsIdentityTerm(t)) {
      const Interval dx = Mul(Point(t.inverseScale), Sub(px, Point(t.centerX)));
      const Interval dy = Mul(Point(t.inverseScale), Sub(py, Point(t.centerY)));
      Interval r2 = Add(Square(Mul(Point(t.radiusNormaliser), dx)), Square(Mul(Point(t.radiusNormaliser), dy)));
      if (!Usable(r2)) return std::nullopt;
      if (r2.lo > kLensCircle) continue;
      r2 = {std::max(r2.lo, 0.0f), std::min(r2.hi, kLensCircle)};
      Interval s = Add(Point(1.0f), Mul(r2, Add(Point(t.k[1]), Mul(Point(t.k[3]), r2))));
      if (t.k[0] != 0.0f || t.k[2] != 0.0f) {
        s = Add(s, Mul(Sqrt(r2), Add(Point(t.k[0]), Mul(Point(t.k[2]), r2))));
      }
      qx = Add(Point(t.centerX), Mul(dx, s));
      qy = Add(Point(t.centerY), Mul(dy, s));
      if (!Usable(qx) || !Usable(qy)) return std::nullopt;
    }
    if (qx.hi < -e || qx.lo > lastX + e || qy.hi < -e || qy.lo > lastY + e) continue;
    any = true;
    minX = std::min(minX, static_cast<int>(std::trunc(std::clamp(qx.lo, 0.0f, lastX))));
    minY = std::min(minY, static_cast<int>(std::trunc(std::clamp(qy.lo, 0.0f, lastY))));
    maxX = std::max(maxX, std::min(map.sourceWidth - 1, static_cast<int>(std::trunc(std::clamp(qx.hi, 0.0f, lastX))) + 1));
    maxY = std::max(maxY, std::min(map.sourceHeight - 1, static_cast<int>(std::trunc(std::clamp(qy.hi, 0.0f, lastY))) + 1));
  }
  if (!any) return cv::Rect(0, 0, 1, 1);
  return cv::Rect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

cv::Mat ApplySpatialSourceMap(const cv::Mat& region, const SpatialSourceMap& map) {
  if (!IsValidSpatialSourceMap(map)) throw std::runtime_error(input_reason::kInvalidSpatialMap);
  if (region.empty()) return region;
  if (region.type() != CV_32FC3 || map.sourceWidth - map.inputOriginX < region.cols ||
      map.sourceHeight - map.inputOriginY < region.rows) {
    throw std::runtime_error(input_reason::kInvalidSpatialSourceRegion);
  }
  const bool strict = map.edgeTolerance != 0;
  if (strict) {
    const std::optional<cv::Rect> footprint = ComputeSpatialSourceFootprint(map);
    if (!footprint || footprint->x < map.inputOriginX || footprint->y < map.inputOriginY ||
        map.inputOriginX + region.cols < footprint->x + footprint->width ||
        map.inputOriginY + region.rows < footprint->y + footprint->height) {
      throw std::runtime_error(input_reason::kSpatialSourceFootprintNotCovered);
    }
  }

  cv::Mat output;
  output.allocator = region.allocator;
  output.create(map.outputHeight, map.outputWidth, CV_32FC3);
  const std::array<float, 9>& m = map.projective;
  const bool affine = IsAffine(m);
  const bool shared = SameTerm(map.radial[0], map.radial[1]) && SameTerm(map.radial[0], map.radial[2]);
  const std::array<bool, 3> identity{IsIdentityTerm(map.radial[0]), IsIdentityTerm(map.radial[1]),
                                     IsIdentityTerm(map.radial[2])};
  const float e = strict ? 0.5f : 0.0f;
  const auto lastX = static_cast<float>(map.sourceWidth - 1);
  const auto lastY = static_cast<float>(map.sourceHeight - 1);
  const int cols = region.cols;
  const int rows = region.rows;
  const double norm = 1.0 / (static_cast<double>(map.samplesX) * map.samplesY);

  // Adds the region's value of channel c (all three when c < 0) at a source
  // position to `sum`, unless the sample is dropped.
  const auto read = [&](SourcePosition q, int c, double* sum) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return;
    if (q.x < -e || q.x > lastX + e || q.y < -e || q.y > lastY + e) return;
    const float u = std::clamp(q.x, 0.0f, lastX) - static_cast<float>(map.inputOriginX);
    const float v = std::clamp(q.y, 0.0f, lastY) - static_cast<float>(map.inputOriginY);
    if (u < 0.0f || v < 0.0f || u > static_cast<float>(cols - 1) || v > static_cast<float>(rows - 1)) {
      if (strict) throw std::runtime_error(input_reason::kSpatialSourceFootprintViolation);
      return;
    }
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    const int x1 = std::min(x0 + 1, cols - 1);
    const int y1 = std::min(y0 + 1, rows - 1);
    const float fx = u - static_cast<float>(x0);
    const float fy = v - static_cast<float>(y0);
    const cv::Vec3f* r0 = region.ptr<cv::Vec3f>(y0);
    const cv::Vec3f* r1 = region.ptr<cv::Vec3f>(y1);
    const int first = c < 0 ? 0 : c;
    const int end = c < 0 ? 3 : c + 1;
    for (int ch = first; ch < end; ++ch) {
      const float top = r0[x0][ch] * (1.0f - fx) + r0[x1][ch] * fx;
      const float bottom = r1[x0][ch] * (1.0f - fx) + r1[x1][ch] * fx;
      sum[ch] += static_cast<double>(top * (1.0f - fy) + bottom * fy);
    }
  };

  ParallelRows(map.outputHeight, RowBandCount(output.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      cv::Vec3f* out = output.ptr<cv::Vec3f>(y);
      const float gy = static_cast<float>(y + map.outputOriginY);
      for (int x = 0; x < map.outputWidth; ++x) {
        const float gx = static_cast<float>(x + map.outputOriginX);
        double sum[3] = {0.0, 0.0, 0.0};
        for (int j = 0; j < map.samplesY; ++j) {
          const float oy = map.samplesY == 1 ? 0.0f : (static_cast<float>(j) + 0.5f) / map.samplesY - 0.5f;
          for (int i = 0; i < map.samplesX; ++i) {
            const float ox = map.samplesX == 1 ? 0.0f : (static_cast<float>(i) + 0.5f) / map.samplesX - 0.5f;
            const float sx = gx + ox;
            const float sy = gy + oy;
            float px = m[2] + std::fma(m[0], sx, m[1] * sy);
            float py = m[5] + std::fma(m[3], sx, m[4] * sy);
            if (!affine) {
              const float w = m[8] + std::fma(m[6], sx, m[7] * sy);
              px /= w;
              py /= w;
            }
            SourcePosition q{};
            if (shared) {
              if (ChannelPosition(map.radial[0], identity[0], px, py, q)) read(q, -1, sum);
              continue;
            }
            for (int c = 0; c < 3; ++c) {
              const auto at = static_cast<std::size_t>(c);
              if (ChannelPosition(map.radial[at], identity[at], px, py, q)) read(q, c, sum);
            }
          }
        }
        out[x] = cv::Vec3f(static_cast<float>(sum[0] * norm), static_cast<float>(sum[1] * norm),
                           static_cast<float>(sum[2] * norm));
      }
    }
  });
  return output;
}

std::optional<SpatialSourceMap> FinalizeSpatialSourceMap(const SpatialSourceMap& map) {
  if (!IsValidSpatialSourceMap(map) || !IsAffine(map.projective)) return std::nullopt;
  float magnification = 1.0f;
  for (const SpatialRadialTerm& t : map.radial) {
    const float bound = (1.0f + 2.0f * std::abs(t.k[0]) + 3.0f * std::abs(t.k[1]) + 4.0f * std::abs(t.k[2]) +
                         5.0f * std::abs(t.k[3])) *
                        t.inverseScale;
    magnification = std::max(magnification, bound);
  }
  const auto count = [&](float a, float b) {
    const float product = std::hypot(a, b) * magnification;
    if (!std::isfinite(product)) return 0;
    if (product <= 1.0000004768371582f) return 1;
    if (product <= 512.0f) return static_cast<int>(std::ceil(2.0f * product));
    return 0;
  };
  SpatialSourceMap finished = map;
  finished.samplesX = count(map.projective[0], map.projective[3]);
  finished.samplesY = count(map.projective[1], map.projective[4]);
  finished.edgeTolerance = 1;
  if (!IsValidSpatialSourceMap(finished)) return std::nullopt;
  return finished;
}

}  // namespace vell
