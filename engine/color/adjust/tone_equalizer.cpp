#include "engine/color/adjust/tone_equalizer.h"

#include "engine/color/aces_color.h"
#include "foundation/threads/parallel_rows.h"

#include <opencv2/imgproc.hpp>

namespace vell {
namespace {

constexpr double kToneEqTwoSigmaSq = 3.999999863085833;
constexpr int kGainTableStepsPerEv = 256;

inline double BandCentre(int k) { return 8.0 * k / 7.0; }
inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct WorkingSizes {
  cv::Size reduced;  // the guide's working size
  cv::Size coarse;   // where the moments are taken
  double sigma = 1.0;
};

WorkingSizes WorkingSizesOf(int width, int height) {
  const double s = std::min(1024.0 / std::max(width, height), 1.0);
  const int W1 = std::max(static_cast<int>(std::lround(s * width)), 1);
  const int H1 = std::max(static_cast<int>(std::lround(s * height)), 1);
  const int rho = std::max(static_cast<int>(std::trunc((std::max(W1, H1) * 0.05 - 1.0) * 0.5)), 1);
  const int k = std::min(rho, 4);
  WorkingSizes sizes;
  sizes.reduced = cv::Size(W1, H1);
  sizes.coarse = cv::Size(std::max(W1 / k, 1), std::max(H1 / k, 1));
  sizes.sigma = std::max(static_cast<double>(rho) / k, 1.0);
  return sizes;
}

// The gain of a clamped guide exposure e in -8..0.
double BandGain(const std::array<float, 8>& w, double e) {
  double gain = 0.0;
  for (int band = 0; band < 8; ++band) {
    const double d = e + 8.0 - BandCentre(band);
    gain += static_cast<double>(w[band]) * std::exp(-(d * d) / kToneEqTwoSigmaSq);
  }
  return std::clamp(gain, 0.25, 4.0);
}

}  // namespace

std::array<float, 8> BuildToneEqualizerWeights(float shadows, float highlights) {
  cv::Mat A(9, 8, CV_64F);
  cv::Mat t(9, 1, CV_64F, cv::Scalar(1.0));
  for (int i = 0; i < 9; ++i) {
    for (int k = 0; k < 8; ++k) {
      const double d = static_cast<double>(i) - BandCentre(k);
      A.at<double>(i, k) = std::exp(-(d * d) / kToneEqTwoSigmaSq);
    }
  }
  t.at<double>(2) = std::exp2(2.0 * static_cast<double>(Clamp(shadows, -1.0f, 1.0f)));
  t.at<double>(6) = std::exp2(2.0 * static_cast<double>(Clamp(highlights, -1.0f, 1.0f)));
  cv::Mat w;
  cv::solve(A, t, w, cv::DECOMP_SVD);
  std::array<float, 8> out{};
  for (int k = 0; k < 8; ++k) {
    out[k] = static_cast<float>(w.at<double>(k));
  }
  return out;
}

bool ApplyToneEqualizer(cv::Mat& image, const std::array<float, 3>& toneEqualizer) {
  if (!IsToneEqualizerActive(toneEqualizer)) {
    return true;
  }
  if (image.type() != CV_32FC3) {
    return false;
  }
  if (image.empty()) {
    return true;
  }
  cv::Mat norms(image.rows, image.cols, CV_32FC1);
  const int budget = RowBandCount(image.total());
  ParallelRows(image.rows, budget, [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const float* src = image.ptr<float>(y);
      float* dst = norms.ptr<float>(y);
      for (int x = 0; x < image.cols; ++x) dst[x] = ToneEqualizerNorm(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
    }
  });
  const ToneEqualizerGuide guide = ToneEqualizerGuide::FromNorms(norms, toneEqualizer);
  ParallelRows(image.rows, budget, [&](int firstRow, int endRow) {
    cv::Mat rows = image.rowRange(firstRow, endRow);
    guide.ApplyRows(rows, firstRow);
  });
  return true;
}

std::vector<ToneEqualizerGuide::Tap> ToneEqualizerGuide::LinearTaps(int dstSize, int srcSize) {
  // Pixel centres map onto pixel centres, as cv::resize with INTER_LINEAR.
  std::vector<Tap> taps(static_cast<size_t>(dstSize));
  const double scale = static_cast<double>(srcSize) / dstSize;
  for (int d = 0; d < dstSize; ++d) {
    const float f = static_cast<float>((d + 0.5) * scale - 0.5);
    int i = static_cast<int>(std::floor(f));
    float w = f - static_cast<float>(i);
    if (i < 0) {
      i = 0;
      w = 0.0f;
    }
    if (i >= srcSize - 1) {
      i = srcSize - 1;
      w = 0.0f;
    }
    taps[static_cast<size_t>(d)] = Tap{i, std::min(i + 1, srcSize - 1), w};
  }
  return taps;
}

void ToneEqualizerGuide::BuildMoments(const cv::Mat& reduced, cv::Size full) {
  const WorkingSizes sizes = WorkingSizesOf(full.width, full.height);
  cv::Mat coarse;
  if (sizes.coarse == reduced.size()) {
    coarse = reduced;
  } else {
    cv::resize(reduced, coarse, sizes.coarse, 0.0, 0.0, cv::INTER_LINEAR);
  }
  cv::Mat mu2;
  cv::GaussianBlur(coarse, mean_, cv::Size(0, 0), sizes.sigma, sizes.sigma, cv::BORDER_REPLICATE);
  cv::GaussianBlur(coarse.mul(coarse), mu2, cv::Size(0, 0), sizes.sigma, sizes.sigma, cv::BORDER_REPLICATE);
  variance_ = mu2 - mean_.mul(mean_);
}

ToneEqualizerGuide ToneEqualizerGuide::FromNorms(cv::Mat norms, const std::array<float, 3>& toneEqualizer) {
  ToneEqualizerGuide g;
  const cv::Size full = norms.size();
  const WorkingSizes sizes = WorkingSizesOf(full.width, full.height);
  cv::Mat reduced;
  if (sizes.reduced == full) {
    reduced = norms;
  } else {
    cv::resize(norms, reduced, sizes.reduced, 0.0, 0.0, cv::INTER_LINEAR);
  }
  g.BuildMoments(reduced, full);
  if (g.mean_.size() != full) {
    cv::Mat mean;
    cv::Mat variance;
    cv::resize(g.mean_, mean, full, 0.0, 0.0, cv::INTER_LINEAR);
    cv::resize(g.variance_, variance, full, 0.0, 0.0, cv::INTER_LINEAR);
    g.mean_ = mean;
    g.variance_ = variance;
  }
  g.norms_ = norms;
  g.weights_ = BuildToneEqualizerWeights(Clamp(toneEqualizer[0], -1.0f, 1.0f), Clamp(toneEqualizer[1], -1.0f, 1.0f));
  g.guideEv_ = toneEqualizer[2];
  return g;
}

ToneEqualizerGuide ToneEqualizerGuide::Preview(const cv::Mat& image, const std::array<float, 3>& toneEqualizer) {
  ToneEqualizerGuide g;
  g.preview_ = true;
  const cv::Size full = image.size();
  const WorkingSizes sizes = WorkingSizesOf(full.width, full.height);
  // The reduced norm image, sampled from the pixels it interpolates.
  const std::vector<Tap> down = LinearTaps(sizes.reduced.width, full.width);
  const std::vector<Tap> downRows = LinearTaps(sizes.reduced.height, full.height);
  cv::Mat reduced(sizes.reduced, CV_32FC1);
  auto norm = [&image](int y, int x) {
    const float* p = image.ptr<float>(y) + 3 * x;
    return ToneEqualizerNorm(p[0], p[1], p[2]);
  };
  ParallelRows(reduced.rows, RowBandCount(reduced.total() * 4), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const Tap& ty = downRows[static_cast<size_t>(y)];
      float* dst = reduced.ptr<float>(y);
      for (int x = 0; x < reduced.cols; ++x) {
        const Tap& tx = down[static_cast<size_t>(x)];
        const float top = norm(ty.i0, tx.i0) * (1.0f - tx.w) + norm(ty.i0, tx.i1) * tx.w;
        const float bottom = norm(ty.i1, tx.i0) * (1.0f - tx.w) + norm(ty.i1, tx.i1) * tx.w;
        dst[x] = top * (1.0f - ty.w) + bottom * ty.w;
      }
    }
  });
  g.BuildMoments(reduced, full);
  g.columnTaps_ = LinearTaps(full.width, g.mean_.cols);
  g.rowTaps_ = LinearTaps(full.height, g.mean_.rows);
  g.weights_ = BuildToneEqualizerWeights(Clamp(toneEqualizer[0], -1.0f, 1.0f), Clamp(toneEqualizer[1], -1.0f, 1.0f));
  g.guideEv_ = toneEqualizer[2];
  g.gainTable_.resize(8 * kGainTableStepsPerEv + 2);
  for (size_t i = 0; i < g.gainTable_.size(); ++i) {
    const double e = std::min(static_cast<double>(i) / kGainTableStepsPerEv - 8.0, 0.0);
    g.gainTable_[i] = static_cast<float>(BandGain(g.weights_, e));
  }
  return g;
}

void ToneEqualizerGuide::ApplyRows(cv::Mat& rows, int firstRow) const {
  if (preview_) {
    ApplyPreviewRows(rows, firstRow);
  } else {
    ApplyExactRows(rows, firstRow);
  }
}

void ToneEqualizerGuide::ApplyExactRows(cv::Mat& rows, int firstRow) const {
  for (int r = 0; r < rows.rows; ++r) {
    const int y = firstRow + r;
    float* px = rows.ptr<float>(r);
    const float* n = norms_.ptr<float>(y);
    const float* m = mean_.ptr<float>(y);
    const float* v = variance_.ptr<float>(y);
    for (int x = 0; x < rows.cols; ++x) {
      const float nv = std::max(v[x], 0.0f) / std::max(m[x] * n[x], 1e-6f);
      const float kappa = nv / (nv + 1.0f);
      const float G = std::log2(std::max(n[x] * kappa + m[x] * (1.0f - kappa), kToneEqualizerNormFloor));
      const double e = static_cast<double>(Clamp(G - guideEv_, -8.0f, 0.0f));
      const float gf = static_cast<float>(BandGain(weights_, e));
      px[3 * x] *= gf;
      px[3 * x + 1] *= gf;
      px[3 * x + 2] *= gf;
    }
  }
}

void ToneEqualizerGuide::ApplyPreviewRows(cv::Mat& rows, int firstRow) const {
  std::vector<float> meanRow(static_cast<size_t>(mean_.cols));
  std::vector<float> varianceRow(static_cast<size_t>(mean_.cols));
  const float* table = gainTable_.data();
  for (int r = 0; r < rows.rows; ++r) {
    const Tap& ty = rowTaps_[static_cast<size_t>(firstRow + r)];
    const float* m0 = mean_.ptr<float>(ty.i0);
    const float* m1 = mean_.ptr<float>(ty.i1);
    const float* v0 = variance_.ptr<float>(ty.i0);
    const float* v1 = variance_.ptr<float>(ty.i1);
    for (int x = 0; x < mean_.cols; ++x) {
      meanRow[static_cast<size_t>(x)] = m0[x] * (1.0f - ty.w) + m1[x] * ty.w;
      varianceRow[static_cast<size_t>(x)] = v0[x] * (1.0f - ty.w) + v1[x] * ty.w;
    }
    float* px = rows.ptr<float>(r);
    for (int x = 0; x < rows.cols; ++x) {
      const Tap& tx = columnTaps_[static_cast<size_t>(x)];
      const float m = meanRow[static_cast<size_t>(tx.i0)] * (1.0f - tx.w) + meanRow[static_cast<size_t>(tx.i1)] * tx.w;
      const float v =
          varianceRow[static_cast<size_t>(tx.i0)] * (1.0f - tx.w) + varianceRow[static_cast<size_t>(tx.i1)] * tx.w;
      float* c = px + 3 * x;
      const float n = ToneEqualizerNorm(c[0], c[1], c[2]);
      const float nv = std::max(v, 0.0f) / std::max(m * n, 1e-6f);
      const float kappa = nv / (nv + 1.0f);
      const float G = std::log2(std::max(n * kappa + m * (1.0f - kappa), kToneEqualizerNormFloor));
      const float p = (Clamp(G - guideEv_, -8.0f, 0.0f) + 8.0f) * static_cast<float>(kGainTableStepsPerEv);
      const int i = std::min(static_cast<int>(p), 8 * kGainTableStepsPerEv);
      const float t = p - static_cast<float>(i);
      const float gf = table[i] + (table[i + 1] - table[i]) * t;
      c[0] *= gf;
      c[1] *= gf;
      c[2] *= gf;
    }
  }
}

}  // namespace vell
