#include "engine/color/display/baked_color_table.h"

#include "engine/color/display/fused_row_pass.h"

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

std::mutex g_cache_mutex;
std::list<CacheEntry> g_cache;  // most recently used first

}  // namespace

std::shared_ptr<const BakedColorTable> BakedColorTable::Bake(int size,
                                                             const ExactColorConversion& exact, float acceptLow,
                                                             float acceptHigh) {
  auto table = std::make_shared<BakedColorTable>();
  table->acceptLow_ = acceptLow;
  table->acceptHigh_ = acceptHigh;
  table->size_ = std::clamp(size, 2, 129);
  const int n = table->size_;
  std::vector<float> axis(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) axis[static_cast<size_t>(i)] = static_cast<float>(i) / static_cast<float>(n - 1);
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
  return table;
}

std::shared_ptr<const BakedColorTable> BakedColorTable::Cached(const std::string& key, int size,
                                                               const ExactColorConversion& exact, float acceptLow,
                                                               float acceptHigh) {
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
  std::shared_ptr<const BakedColorTable> table = Bake(size, exact, acceptLow, acceptHigh);
  const std::lock_guard<std::mutex> lock(g_cache_mutex);
  for (const CacheEntry& entry : g_cache) {
    if (entry.key == key) return entry.table;
  }
  g_cache.push_front(CacheEntry{key, table});
  if (g_cache.size() > kMostCachedTables) g_cache.pop_back();
  return table;
}

void BakedColorTable::Apply(cv::Mat& rows, const ExactColorConversion& exact) const {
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
      // The negated comparison also sends NaN outside.
      if (!(c[0] >= 0.0f && c[0] <= 1.0f && c[1] >= 0.0f && c[1] <= 1.0f && c[2] >= 0.0f && c[2] <= 1.0f)) {
        outside.emplace_back(y, x);
        continue;
      }
      int i0[3];
      float d[3];
      for (int i = 0; i < 3; ++i) {
        const float f = c[i] * last;
        i0[i] = std::min(static_cast<int>(f), n - 2);
        d[i] = f - static_cast<float>(i0[i]);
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
