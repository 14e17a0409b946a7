#include "engine/color/display/baked_color_table.h"

#include "engine/color/display/fused_row_pass.h"
#include "engine/color/fast_color_math.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <utility>

namespace vell {
namespace {

constexpr std::size_t kMostCachedTables = 4;  // 25 MiB each at 129 points

struct CacheEntry {
  std::string key;
  std::shared_ptr<const BakedColorTable> table;
};

// The ACEScct coding, which the scene-linear axes follow.
constexpr float kCctToeEnd = 0.0078125f;
constexpr float kCctToeSlope = 10.540237f;
constexpr float kCctToeOffset = 0.072905533f;
constexpr float kCctLogOffset = 9.72f;
constexpr float kCctLogScale = 17.52f;

// A scene-linear value's position on the lattice axis (0..1 inside the
// domain); values beyond float's normal range leave it.
inline float SceneAxis(float x) {
  if (x <= kCctToeEnd) return kCctToeSlope * x + kCctToeOffset;
  if (!(x < 3.0e38f)) return 2.0f;  // infinity, NaN
  return (fastmath::Log2(x) + kCctLogOffset) / kCctLogScale;
}

inline float SceneValueAt(float axis) {
  const float toeTop = kCctToeSlope * kCctToeEnd + kCctToeOffset;
  if (axis <= toeTop) return (axis - kCctToeOffset) / kCctToeSlope;
  return std::exp2(axis * kCctLogScale - kCctLogOffset);
}

std::mutex g_cache_mutex;
std::list<CacheEntry> g_cache;  // most recently used first

}  // namespace

std::shared_ptr<const BakedColorTable> BakedColorTable::Bake(int size,
                                                             const ExactColorConversion& exact, float acceptLow,
                                                             float acceptHigh, ColorTableDomain domain) {
  auto table = std::make_shared<BakedColorTable>();
  table->domain_ = domain;
  table->acceptLow_ = acceptLow;
  table->acceptHigh_ = acceptHigh;
  table->size_ = std::clamp(size, 2, 129);
  const int n = table->size_;
  std::vector<float> axis(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const float u = static_cast<float>(i) / static_cast<float>(n - 1);
    axis[static_cast<size_t>(i)] = domain == ColorTableDomain::kSceneLinear ? SceneValueAt(u) : u;
  }
  cv::Mat points(n * n, n, CV_32FC3);
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      float* row = points.ptr<float>(b * n + g);
      for (int r = 0; r < n; ++r) {
        row[3 * r] = axis[static_cast<size_t>(r)];
        row[3 * r + 1] = axis[static_cast<size_t>(g)];
        row[3 * r + 2] = axis[static_cast<size_t>(b)];
      }
    }
  }
  RunFusedRowPass(points, {[&exact](cv::Mat& rows, int) { exact(rows); }});
  table->lattice_.assign(points.ptr<float>(), points.ptr<float>() + points.total() * 3);
  table->MarkClippingCells();
  return table;
}

std::shared_ptr<const BakedColorTable> BakedColorTable::Cached(const std::string& key, int size,
                                                               const ExactColorConversion& exact, float acceptLow,
                                                               float acceptHigh, ColorTableDomain domain) {
  {
    const std::lock_guard<std::mutex> lock(g_cache_mutex);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
      if (it->key == key) {
        g_cache.splice(g_cache.begin(), g_cache, it);
        return g_cache.front().table;
      }
    }
  }
  // Baked outside the lock: two callers may bake the same table at once and
  // the later one is dropped.
  std::shared_ptr<const BakedColorTable> table = Bake(size, exact, acceptLow, acceptHigh, domain);
  const std::lock_guard<std::mutex> lock(g_cache_mutex);
  for (const CacheEntry& entry : g_cache) {
    if (entry.key == key) return entry.table;
  }
  g_cache.push_front(CacheEntry{key, table});
  if (g_cache.size() > kMostCachedTables) g_cache.pop_back();
  return table;
}

void BakedColorTable::Apply(cv::Mat& rows, const ExactColorConversion& exact) const {
  if (domain_ == ColorTableDomain::kSceneLinear) {
    ApplyIn<ColorTableDomain::kSceneLinear>(rows, exact);
  } else {
    ApplyIn<ColorTableDomain::kUnitCube>(rows, exact);
  }
}

void BakedColorTable::MarkClippingCells() {
  const bool bounded = acceptLow_ > -1e30f || acceptHigh_ < 1e30f;
  exactCells_.clear();
  if (!bounded) {
    return;
  }
  const int n = size_;
  const int cells = n - 1;
  exactCells_.assign(static_cast<size_t>(cells) * cells * cells, 0);
  const std::ptrdiff_t strideG = 3 * static_cast<std::ptrdiff_t>(n);
  const std::ptrdiff_t strideB = strideG * n;
  const std::ptrdiff_t corners[8] = {0, 3, strideG, strideG + 3, strideB, strideB + 3, strideB + strideG,
                                     strideB + strideG + 3};
  for (int b = 0; b < cells; ++b) {
    for (int g = 0; g < cells; ++g) {
      for (int r = 0; r < cells; ++r) {
        const float* p = lattice_.data() + b * strideB + g * strideG + 3 * r;
        bool exact = false;
        for (int c = 0; c < 3 && !exact; ++c) {
          float lo = p[c];
          float hi = p[c];
          for (const std::ptrdiff_t k : corners) {
            lo = std::min(lo, p[k + c]);
            hi = std::max(hi, p[k + c]);
          }
          // A corner below the accepted range, or a clip at its top that
          // not every corner reaches.
          exact = !(lo >= acceptLow_) || (hi >= acceptHigh_ && lo < acceptHigh_);
        }
        exactCells_[(static_cast<size_t>(b) * cells + g) * cells + r] = exact ? 1 : 0;
      }
    }
  }
}

template <ColorTableDomain kDomain>
void BakedColorTable::ApplyIn(cv::Mat& rows, const ExactColorConversion& exact) const {
  const int n = size_;
  const float last = static_cast<float>(n - 1);
  const std::ptrdiff_t strideG = 3 * static_cast<std::ptrdiff_t>(n);
  const std::ptrdiff_t strideB = strideG * n;
  const float* lut = lattice_.data();
  std::vector<std::pair<int, int>> outside;
  for (int y = 0; y < rows.rows; ++y) {
    float* px = rows.ptr<float>(y);
    for (int x = 0; x < rows.cols; ++x) {
      float* c = px + 3 * x;
      float u[3] = {c[0], c[1], c[2]};
      if constexpr (kDomain == ColorTableDomain::kSceneLinear) {
        for (float& v : u) v = SceneAxis(v);
      }
      // The negated comparison also sends NaN outside.
      if (!(u[0] >= 0.0f && u[0] <= 1.0f && u[1] >= 0.0f && u[1] <= 1.0f && u[2] >= 0.0f && u[2] <= 1.0f)) {
        outside.emplace_back(y, x);
        continue;
      }
      int i0[3];
      float d[3];
      for (int i = 0; i < 3; ++i) {
        const float f = u[i] * last;
        i0[i] = std::min(static_cast<int>(f), n - 2);
        d[i] = f - static_cast<float>(i0[i]);
      }
      if (!exactCells_.empty() &&
          exactCells_[(static_cast<size_t>(i0[2]) * (n - 1) + i0[1]) * (n - 1) + i0[0]] != 0) {
        outside.emplace_back(y, x);
        continue;
      }
      const float* p000 = lut + i0[2] * strideB + i0[1] * strideG + 3 * i0[0];
      const float* p111 = p000 + strideB + strideG + 3;
      // Tetrahedral interpolation: the two middle corners follow the order
      // of the fractions.
      const float* a;
      const float* b;
      float w0;
      float w1;
      float w2;
      float w3;
      if (d[0] >= d[1]) {
        if (d[1] >= d[2]) {  // r >= g >= b
          a = p000 + 3;
          b = p000 + 3 + strideG;
          w0 = 1.0f - d[0], w1 = d[0] - d[1], w2 = d[1] - d[2], w3 = d[2];
        } else if (d[0] >= d[2]) {  // r >= b > g
          a = p000 + 3;
          b = p000 + 3 + strideB;
          w0 = 1.0f - d[0], w1 = d[0] - d[2], w2 = d[2] - d[1], w3 = d[1];
        } else {  // b > r >= g
          a = p000 + strideB;
          b = p000 + 3 + strideB;
          w0 = 1.0f - d[2], w1 = d[2] - d[0], w2 = d[0] - d[1], w3 = d[1];
        }
      } else {
        if (d[0] >= d[2]) {  // g > r >= b
          a = p000 + strideG;
          b = p000 + 3 + strideG;
          w0 = 1.0f - d[1], w1 = d[1] - d[0], w2 = d[0] - d[2], w3 = d[2];
        } else if (d[1] >= d[2]) {  // g >= b > r
          a = p000 + strideG;
          b = p000 + strideG + strideB;
          w0 = 1.0f - d[1], w1 = d[1] - d[2], w2 = d[2] - d[0], w3 = d[0];
        } else {  // b > g > r
          a = p000 + strideB;
          b = p000 + strideG + strideB;
          w0 = 1.0f - d[2], w1 = d[2] - d[1], w2 = d[1] - d[0], w3 = d[0];
        }
      }
      float out[3];
      for (int i = 0; i < 3; ++i) out[i] = w0 * p000[i] + w1 * a[i] + w2 * b[i] + w3 * p111[i];
      if (!(out[0] >= acceptLow_ && out[0] <= acceptHigh_ && out[1] >= acceptLow_ && out[1] <= acceptHigh_ &&
            out[2] >= acceptLow_ && out[2] <= acceptHigh_)) {
        outside.emplace_back(y, x);
        continue;
      }
      c[0] = out[0];
      c[1] = out[1];
      c[2] = out[2];
    }
  }
  if (outside.empty()) {
    return;
  }
  cv::Mat rest(1, static_cast<int>(outside.size()), CV_32FC3);
  auto* restPx = rest.ptr<cv::Vec3f>();
  for (size_t i = 0; i < outside.size(); ++i) restPx[i] = rows.at<cv::Vec3f>(outside[i].first, outside[i].second);
  exact(rest);
  for (size_t i = 0; i < outside.size(); ++i) rows.at<cv::Vec3f>(outside[i].first, outside[i].second) = restPx[i];
}

}  // namespace vell
