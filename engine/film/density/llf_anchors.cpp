#include "engine/film/density/llf_anchors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/color/ocio/ocio_image_conversion.h"
#include "engine/film/apply/film_response_apply.h"

namespace vell {
namespace {

constexpr float kProbeGreys[3] = {0.045f, 0.18f, 0.72f};
constexpr double kAnchorEpsilon = 1e-12;
constexpr double kRoundtripTolerance = 1e-5;
constexpr double kConsistencyTolerance = 1e-7;
constexpr int kBracketPasses = 16;
constexpr int kBracketSteps = 256;
constexpr int kPerFrameHalvings = 64;
constexpr int kRollExtensions = 24;
constexpr int kRollHalvings = 40;

bool Finite(double v) { return std::isfinite(v); }
bool Positive(double v) { return std::isfinite(v) && v > 0.0; }

bool ValidStrengths(float shadow, float highlight) {
  return std::isfinite(shadow) && std::isfinite(highlight) && std::abs(shadow) <= kDensityLlfMaxStrength &&
         std::abs(highlight) <= kDensityLlfMaxStrength;
}

double ProbeCode(const cv::Mat& codes, int grey, int channel) {
  return codes.at<cv::Vec3f>(0, grey)[channel];
}

cv::Mat ConvertProbeGreys(const std::string& ocioConfig) {
  cv::Mat codes(1, 3, CV_32FC3);
  for (int g = 0; g < 3; ++g) codes.at<cv::Vec3f>(0, g) = cv::Vec3f::all(kProbeGreys[g]);
  ConvertBetweenOcioColorSpaces(ocioConfig, "ACEScg", "ADX10", codes);
  return codes;
}

// The model's red and blue ratios at x.
std::array<double, 2> PerFrameRatios(const PerFrameApplyParams& p, double x) {
  const std::size_t n = p.xs.size();
  if (n == 0) return {1.0, 1.0};
  if (x <= p.xs.front()) {
    const double d = x - p.xs.front();
    return {p.kr.front() + p.slopeLoR * d, p.kb.front() + p.slopeLoB * d};
  }
  if (x >= p.xs.back()) {
    const double d = x - p.xs.back();
    return {p.kr.back() + p.slopeHiR * d, p.kb.back() + p.slopeHiB * d};
  }
  const auto upper = static_cast<std::size_t>(std::upper_bound(p.xs.begin(), p.xs.end(), static_cast<float>(x)) -
                                              p.xs.begin());
  const std::size_t lower = upper - 1;
  const double t = (x - p.xs[lower]) / (static_cast<double>(p.xs[upper]) - p.xs[lower]);
  return {p.kr[lower] + t * (static_cast<double>(p.kr[upper]) - p.kr[lower]),
          p.kb[lower] + t * (static_cast<double>(p.kb[upper]) - p.kb[lower])};
}

void CheckPerFrameModel(const PerFrameApplyParams& p) {
  const bool metadata =
      Positive(p.anchor) && Positive(p.adx10Scale) && Positive(p.aeGain) && Finite(p.adx10Offset) &&
      Finite(p.aePMin) && Finite(p.floorShift) && p.xs.size() == p.kr.size() && p.xs.size() == p.kb.size() &&
      std::all_of(p.xs.begin(), p.xs.end(), [](float v) { return std::isfinite(v); }) &&
      std::all_of(p.kr.begin(), p.kr.end(), [](float v) { return std::isfinite(v); }) &&
      std::all_of(p.kb.begin(), p.kb.end(), [](float v) { return std::isfinite(v); }) && Finite(p.slopeLoR) &&
      Finite(p.slopeHiR) && Finite(p.slopeLoB) && Finite(p.slopeHiB);
  if (!metadata) throw std::invalid_argument(kLlfInvalidPerFrameMetadata);
  for (std::size_t i = 1; i < p.xs.size(); ++i) {
    if (!(p.xs[i] > p.xs[i - 1])) throw std::invalid_argument(kLlfInvalidPerFrameAxis);
  }
  for (std::size_t c = 0; c < 3; ++c) {
    if (!Positive(p.kBase[c]) || !Finite(p.dMin[c]) || !Finite(p.neutralDensityOff[c])) {
      throw std::invalid_argument(kLlfInvalidPerFrameNormalization);
    }
  }
}

// True when a and b do not have strictly the same sign.
bool Brackets(double a, double b) { return (a <= 0.0 && b >= 0.0) || (a >= 0.0 && b <= 0.0); }
bool StrictlyOpposite(double a, double b) { return (a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0); }

float SolvePerFrameGrey(const PerFrameApplyParams& p, const std::array<double, 3>& codes) {
  const double anchor = static_cast<double>(p.anchor) + kAnchorEpsilon;
  std::array<double, 3> v{};
  for (std::size_t c = 0; c < 3; ++c) {
    v[c] = ((1023.0 * codes[c] - p.aePMin) / p.aeGain + p.aePMin - p.adx10Offset) / p.adx10Scale * anchor;
  }
  const auto g = [&](double x) {
    const std::array<double, 3> z = EvaluatePerFrameNeutralBalance(p, v, x);
    return 0.2126 * z[0] + 0.7152 * z[1] + 0.0722 * z[2] - x;
  };

  const double x0 = static_cast<double>(p.kBase[1]) * v[1];
  const double span = p.xs.empty() ? 0.0 : static_cast<double>(p.xs.back()) - p.xs.front();
  const double r = std::max({span, std::abs(x0), 1.0});
  bool found = false;
  double lo = 0.0;
  double hi = 0.0;
  for (int k = 0; k < kBracketPasses && !found; ++k) {
    const double half = r * std::ldexp(1.0, k);
    const double start = x0 - half;
    const double step = 2.0 * half / kBracketSteps;
    double previousX = start;
    double previous = g(start);
    for (int i = 1; i <= kBracketSteps; ++i) {
      const double x = start + step * i;
      const double value = g(x);
      if (std::isfinite(previous) && std::isfinite(value) && Brackets(previous, value)) {
        lo = previousX;
        hi = x;
        found = true;
        break;
      }
      previousX = x;
      previous = value;
    }
  }
  if (!found) throw std::runtime_error(kLlfPerFrameOutsideMapping);

  double atLo = g(lo);
  for (int i = 0; i < kPerFrameHalvings; ++i) {
    const double mid = (lo + hi) / 2.0;
    const double atMid = g(mid);
    if (!std::isfinite(atMid)) throw std::runtime_error(kLlfPerFrameInverseSupport);
    if (StrictlyOpposite(atLo, atMid)) {
      hi = mid;
    } else {
      lo = mid;
      atLo = atMid;
    }
  }
  const double solution = (lo + hi) / 2.0;
  const double residual = std::abs(g(solution));
  if (!std::isfinite(residual) || residual > kConsistencyTolerance) {
    throw std::runtime_error(kLlfPerFrameConsistency);
  }

  const std::array<double, 2> ratios = PerFrameRatios(p, solution);
  const std::array<double, 3> z = EvaluatePerFrameNeutralBalance(p, v, solution);
  const double factor[3] = {ratios[0], 1.0, ratios[1]};
  for (std::size_t c = 0; c < 3; ++c) {
    const double code =
        ((((factor[c] * z[c] / p.kBase[c]) / anchor) * p.adx10Scale + p.adx10Offset - p.aePMin) * p.aeGain + p.aePMin) /
        1023.0;
    if (!std::isfinite(code) || std::abs(code - codes[c]) > kRoundtripTolerance) {
      throw std::runtime_error(kLlfPerFrameRoundtrip);
    }
  }
  return static_cast<float>((z[0] + z[1] + z[2]) / 3.0);
}

const std::vector<float>& DensityKnots(const DensityResponseCurve& w, std::size_t c) {
  return c == 0 ? w.densityR : (c == 1 ? w.densityG : w.densityB);
}
const std::vector<float>& ExposureKnots(const DensityResponseCurve& w, std::size_t c) {
  return c == 0 ? w.xR : (c == 1 ? w.xG : w.xB);
}

bool UsableKnots(const std::vector<float>& knots) {
  if (knots.size() < 2) return false;
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i])) return false;
    if (i > 0 && knots[i] < knots[i - 1]) return false;
  }
  return knots.back() > knots.front();
}

void CheckRollModel(const RollFrameProfile& profile, const DensityResponseCurve& w) {
  for (std::size_t c = 0; c < 3; ++c) {
    const std::vector<float>& density = DensityKnots(w, c);
    const std::vector<float>& exposure = ExposureKnots(w, c);
    if (!Positive(profile.kRegGref[c]) || !Finite(w.dMin[c]) || density.size() != exposure.size() ||
        !UsableKnots(density) || !UsableKnots(exposure)) {
      throw std::invalid_argument(kLlfInvalidRollSupport);
    }
  }
  if (w.densityR.size() != w.xG.size() || w.densityB.size() != w.xG.size()) {
    throw std::invalid_argument(kLlfInvalidRollSupport);
  }
}

void CheckRollMetadata(const RollFrameProfile& profile, const DensityResponseCurve& w,
                       const FilmAnalysisSettings& s, const AeResult& e, float shadow, float highlight) {
  const bool ok = ValidStrengths(shadow, highlight) && static_cast<std::int32_t>(w.trainCount) >= 0 &&
                  Finite(profile.floorShift) && Finite(e.aePMin) && Positive(e.aeGain) && Positive(s.adx10Scale) &&
                  Finite(s.adx10Offset) && Finite(w.exposureAxisLow) && Finite(w.exposureAxisHigh) &&
                  w.exposureAxisLow < w.exposureAxisHigh;
  if (!ok) throw std::invalid_argument(kLlfInvalidRollMetadata);
}

bool AllFinite(const std::array<float, 3>& codes) {
  return std::isfinite(codes[0]) && std::isfinite(codes[1]) && std::isfinite(codes[2]);
}

float SolveRollGrey(const RollFrameProfile& profile, const DensityResponseCurve& w, const FilmAnalysisSettings& s,
                    const AeResult& e, const std::array<double, 3>& target) {
  std::array<double, 3> lo{};
  std::array<double, 3> hi{};
  for (std::size_t c = 0; c < 3; ++c) {
    lo[c] = DensityKnots(w, c).front();
    hi[c] = DensityKnots(w, c).back();
  }
  std::array<float, 3> codeLo = ProbeRollApply(profile, w, s, e, lo);
  std::array<float, 3> codeHi = ProbeRollApply(profile, w, s, e, hi);
  if (!AllFinite(codeLo) || !AllFinite(codeHi) || !std::isfinite(target[0]) || !std::isfinite(target[1]) ||
      !std::isfinite(target[2])) {
    throw std::runtime_error(kLlfRollEndpointProbe);
  }

  for (std::size_t c = 0; c < 3; ++c) {
    double step = std::max(hi[c] - lo[c], 1e-6);
    int moves = 0;
    while (moves < kRollExtensions && target[c] < codeLo[c]) {
      std::array<double, 3> probe = lo;
      probe[c] = lo[c] - step;
      const float code = ProbeRollApply(profile, w, s, e, probe)[c];
      if (!std::isfinite(code) || !(code < codeLo[c])) throw std::runtime_error(kLlfRollLowExtension);
      lo[c] = probe[c];
      codeLo[c] = code;
      step *= 2.0;
      ++moves;
    }
    while (moves < kRollExtensions && target[c] > codeHi[c]) {
      std::array<double, 3> probe = hi;
      probe[c] = hi[c] + step;
      const float code = ProbeRollApply(profile, w, s, e, probe)[c];
      if (!std::isfinite(code) || !(code > codeHi[c])) throw std::runtime_error(kLlfRollHighExtension);
      hi[c] = probe[c];
      codeHi[c] = code;
      step *= 2.0;
      ++moves;
    }
    if (target[c] < codeLo[c] || target[c] > codeHi[c]) throw std::runtime_error(kLlfRollBounded);
  }

  for (int round = 0; round < kRollHalvings; ++round) {
    std::array<double, 3> mid{};
    for (std::size_t c = 0; c < 3; ++c) mid[c] = (lo[c] + hi[c]) / 2.0;
    const std::array<float, 3> codes = ProbeRollApply(profile, w, s, e, mid);
    if (!AllFinite(codes)) throw std::runtime_error(kLlfRollForwardProbe);
    for (std::size_t c = 0; c < 3; ++c) {
      if (codes[c] < target[c]) {
        lo[c] = mid[c];
      } else {
        hi[c] = mid[c];
      }
    }
  }
  std::array<double, 3> d{};
  for (std::size_t c = 0; c < 3; ++c) d[c] = (lo[c] + hi[c]) / 2.0;
  const std::array<float, 3> codes = ProbeRollApply(profile, w, s, e, d);
  for (std::size_t c = 0; c < 3; ++c) {
    if (!std::isfinite(codes[c]) ||
        std::abs(codes[c] - static_cast<float>(target[c])) > static_cast<float>(kRoundtripTolerance)) {
      throw std::runtime_error(kLlfRollRoundtrip);
    }
  }
  return static_cast<float>((d[0] + d[1] + d[2]) / 3.0);
}

std::array<double, 3> GreyCodes(const cv::Mat& probeCodes, int grey) {
  return {ProbeCode(probeCodes, grey, 0), ProbeCode(probeCodes, grey, 1), ProbeCode(probeCodes, grey, 2)};
}

template <typename T>
const T& Record(const std::vector<T>& records, int frame) {
  return records.at(static_cast<std::size_t>(frame));
}

}  // namespace

cv::Mat ComputeLlfProbeCodes(const std::string& ocioConfig, float shadowStrength, float highlightStrength) {
  if (!ValidStrengths(shadowStrength, highlightStrength)) throw std::invalid_argument(kLlfInvalidControls);
  return ConvertProbeGreys(ocioConfig);
}

DensityLlfRequest MakeDensityLlfRequest(const std::array<float, 3>& anchors, float shadowStrength,
                                        float highlightStrength) {
  DensityLlfRequest request;
  request.params.anchors = anchors;
  request.params.sigma = kLlfAnchorSigma;
  request.params.shadowStrength = shadowStrength;
  request.params.highlightStrength = highlightStrength;
  if (!IsValidDensityLlfParams(request.params)) throw std::runtime_error(kLlfInvalidAnchors);
  return request;
}

std::array<double, 3> EvaluatePerFrameNeutralBalance(const PerFrameApplyParams& params, const std::array<double, 3>& v,
                                                     double x) {
  const std::array<double, 2> ratios = PerFrameRatios(params, x);
  if (!Positive(ratios[0]) || !Positive(ratios[1])) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan};
  }
  return {v[0] * params.kBase[0] / ratios[0], v[1] * params.kBase[1], v[2] * params.kBase[2] / ratios[1]};
}

std::array<float, 3> ProbeRollApply(const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                    const FilmAnalysisSettings& settings, const AeResult& exposure,
                                    const std::array<double, 3>& calibrated) {
  cv::Mat density(1, 1, CV_32FC3);
  for (std::size_t c = 0; c < 3; ++c) {
    density.at<cv::Vec3f>(0, 0)[static_cast<int>(c)] =
        static_cast<float>(curve.dMin[c] + calibrated[c] / profile.kRegGref[c] - profile.floorShift);
  }
  const cv::Mat codes =
      ApplyAeAffineCpu(ApplyFilmResponseCpu(density, profile, curve, settings), exposure.aePMin, exposure.aeGain);
  const cv::Vec3f code = codes.at<cv::Vec3f>(0, 0);
  return {code[0], code[1], code[2]};
}

std::array<float, 3> SolvePerFrameLlfAnchors(const PerFrameApplyParams& params, const cv::Mat& probeCodes) {
  CheckPerFrameModel(params);
  std::array<float, 3> anchors{};
  for (int g = 0; g < 3; ++g) anchors[static_cast<std::size_t>(g)] = SolvePerFrameGrey(params, GreyCodes(probeCodes, g));
  return anchors;
}

std::array<float, 3> SolveRollLlfAnchors(const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                         const FilmAnalysisSettings& settings, const AeResult& exposure,
                                         const cv::Mat& probeCodes) {
  CheckRollModel(profile, curve);
  std::array<float, 3> anchors{};
  for (int g = 0; g < 3; ++g) {
    anchors[static_cast<std::size_t>(g)] = SolveRollGrey(profile, curve, settings, exposure, GreyCodes(probeCodes, g));
  }
  if (!(anchors[0] < anchors[1] && anchors[1] < anchors[2])) throw std::runtime_error(kLlfAnchorsNotOrdered);
  return anchors;
}

std::array<float, 3> SolveBwLlfAnchors(const BwApplyParams& p, const cv::Mat& probeCodes) {
  const bool ok = Positive(p.codeScale) && Positive(p.aeGain) && Positive(p.densityScale) && Finite(p.codeOffset) &&
                  Finite(p.aePMin) && Finite(p.referenceDensity) && Finite(p.floorShift);
  if (!ok) throw std::invalid_argument(kLlfInvalidBwMetadata);
  std::array<float, 3> anchors{};
  for (int g = 0; g < 3; ++g) {
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) {
      sum += ((1023.0 * ProbeCode(probeCodes, g, c) - p.aePMin) / p.aeGain + p.aePMin - p.codeOffset) / p.codeScale;
    }
    anchors[static_cast<std::size_t>(g)] = static_cast<float>(sum / 3.0);
  }
  return anchors;
}

cv::Mat SolveLlfAnchors(ApplyBackend& backend, const cv::Mat& transmittance, const FilmApplyState& state, int frame,
                        const FilmAnalysisSettings& settings, const std::string& ocioConfig,
                        const AdjustmentToneParams* adjust, const cv::Mat& precomputedField, float shadowStrength,
                        float highlightStrength, cv::Mat* fieldOut) {
  if (fieldOut != nullptr) fieldOut->release();
  const bool wanted = !(shadowStrength == 0.0f && highlightStrength == 0.0f && precomputedField.empty() &&
                        fieldOut == nullptr);
  if (wanted && !backend.SupportsDensityLlf()) throw std::invalid_argument(kLlfBackendUnavailable);
  const int kind = FilmApplyState::FrameApplyKind(state, frame);
  if (kind == 0) throw std::invalid_argument(kLlfFilmModelUnavailable);
  if (kind == 4) throw std::invalid_argument(kLlfPositiveInput);
  if (kind < 0 || kind > 4) throw std::invalid_argument(kLlfInvalidBranch);

  if (kind == 2) {
    const std::size_t at = static_cast<std::size_t>(frame);
    (void)Record(state.bw.profiles, frame);
    const bool filmCurve = at < state.filmCurve.size() && state.filmCurve[at] ? *state.filmCurve[at]
                                                                               : state.defaultFilmCurve;
    const BwApplyParams params = BuildBwApplyParams(state.bw, at, *Record(state.exposures, frame), settings, filmCurve);
    if (!wanted) return backend.ApplyBlackWhite(transmittance, params, adjust);
    const cv::Mat probe = ComputeLlfProbeCodes(ocioConfig, shadowStrength, highlightStrength);
    DensityLlfRequest request =
        MakeDensityLlfRequest(SolveBwLlfAnchors(params, probe), shadowStrength, highlightStrength);
    request.field = precomputedField;
    return backend.ApplyBlackWhiteDensityLlf(transmittance, params, adjust, &request, fieldOut);
  }

  const FilmApplyOptions options = FilmApplyState::FrameFlag(state, frame);
  if (kind == 3) {
    const PerFrameApplyParams& params = Record(state.perFrameParams, frame);
    if (!wanted) return backend.ApplyPerFrameNeutralInverse(transmittance, params, adjust, options);
    const cv::Mat probe = ComputeLlfProbeCodes(ocioConfig, shadowStrength, highlightStrength);
    DensityLlfRequest request =
        MakeDensityLlfRequest(SolvePerFrameLlfAnchors(params, probe), shadowStrength, highlightStrength);
    request.field = precomputedField;
    return backend.ApplyPerFrameDensityLlf(transmittance, params, adjust, options, &request, fieldOut);
  }

  const RollFrameProfile& profile = Record(state.rollModel.profiles, frame);
  const DensityResponseCurve& curve = FrameResponseCurve(state.rollModel, static_cast<std::size_t>(frame));
  const AeResult& exposure = *Record(state.exposures, frame);
  if (!wanted) {
    return backend.ApplyRollSpectral(transmittance, profile, curve, exposure, settings, adjust, options);
  }
  CheckRollMetadata(profile, curve, settings, exposure, shadowStrength, highlightStrength);
  CheckRollModel(profile, curve);
  const cv::Mat probe = ConvertProbeGreys(ocioConfig);
  DensityLlfRequest request;
  request.params.anchors = SolveRollLlfAnchors(profile, curve, settings, exposure, probe);
  request.params.sigma = kLlfAnchorSigma;
  request.params.shadowStrength = shadowStrength;
  request.params.highlightStrength = highlightStrength;
  request.field = precomputedField;
  return backend.ApplyRollDensityLlf(transmittance, profile, curve, exposure, settings, adjust, options, &request,
                                     fieldOut);
}

}  // namespace vell
