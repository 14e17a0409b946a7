#include "engine/compute/opencl/gpu_parameter_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/color/aces_color.h"
#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/interface/apply_backend.h"
#include "engine/compute/opencl/opencl_apply_backend.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"

namespace vell {
namespace {

void CopyDensityCurveLut(const AdjustmentToneParams& adjust, float* lut) {
  for (std::size_t table = 0; table < 4; ++table) {
    std::memcpy(lut + table * 256, adjust.curveTables[table].data(), 256 * sizeof(float));
  }
}

bool AdjustsDensity(const AdjustmentToneParams* adjust) {
  return adjust != nullptr && (adjust->identity & 1) == 0;
}

}  // namespace

RollApplyScalars RollApplyScalarsOf(const RollFrameProfile& profile, const AeResult& ae,
                                    const FilmAnalysisSettings& settings) {
  RollApplyScalars s;
  s.k = profile.kRegGref;
  s.floorShift = profile.floorShift;
  s.scale = settings.adx10Scale;
  s.offset = settings.adx10Offset;
  s.aePMin = ae.aePMin;
  s.aeGain = ae.aeGain;
  return s;
}

RoiParamsGPU FillRoiParams(const RenderRegion* region) {
  RoiParamsGPU p{};
  p.sx = 1.0f;
  p.sy = 1.0f;
  p.m00 = 1.0f;
  p.m11 = 1.0f;
  if (region == nullptr || region->enabled != 1 || region->outWidth < 1 || region->outHeight < 1) return p;
  const RenderRegion& r = *region;
  p.enabled = 1;
  p.ox = r.ox;
  p.oy = r.oy;
  p.sx = r.sx;
  p.sy = r.sy;
  p.out_w = static_cast<std::uint32_t>(r.outWidth);
  p.out_h = static_cast<std::uint32_t>(r.outHeight);
  if (r.hasMatrix == 1) {
    p.m00 = r.m00;
    p.m01 = r.m01;
    p.m02 = r.m02;
    p.m10 = r.m10;
    p.m11 = r.m11;
    p.m12 = r.m12;
  } else {
    p.m00 = r.sx;
    p.m01 = 0.0f;
    p.m02 = r.ox;
    p.m10 = 0.0f;
    p.m11 = r.sy;
    p.m12 = r.oy;
  }
  p.tile_origin[0] = static_cast<float>(r.tileOriginX);
  p.tile_origin[1] = static_cast<float>(r.tileOriginY);
  p.tile_origin[2] = static_cast<float>(r.tileSourceOriginX);
  p.tile_origin[3] = static_cast<float>(r.tileSourceOriginY);
  p.tile_source[0] = static_cast<float>(r.sourceWidth);
  p.tile_source[1] = static_cast<float>(r.sourceHeight);
  p.tile_source[2] = r.tileFlip != 0 ? 1.0f : 0.0f;
  p.tile_source[3] = r.tileHflip != 0 ? 1.0f : 0.0f;
  p.tile_rotation[0] = static_cast<float>(r.tileRotation);
  return p;
}

PerFrameParamsGPU FillPerFrameParams(const PerFrameApplyParams& params, const AdjustmentToneParams* adjust,
                                     bool withDensityCurve, bool* pairedGrayAxis) {
  PerFrameParamsGPU p{};
  p.t_floor0 = params.transmittanceFloor[0];
  p.t_floor1 = params.transmittanceFloor[1];
  p.t_floor2 = params.transmittanceFloor[2];
  p.dmin0 = params.dMin[0] - params.neutralDensityOff[0];
  p.dmin1 = params.dMin[1] - params.neutralDensityOff[1];
  p.dmin2 = params.dMin[2] - params.neutralDensityOff[2];
  p.kb0 = params.kBase[0];
  p.kb1 = params.kBase[1];
  p.kb2 = params.kBase[2];
  p.anchor = params.anchor;
  p.floor_shift = params.floorShift;
  p.scale = params.adx10Scale;
  p.offset = params.adx10Offset;
  p.transmittance_offset = params.transmittanceOffset;
  p.ae_p_min = params.aePMin;
  p.ae_gain = params.aeGain;
  p.density_gain = 1.0f;
  if (AdjustsDensity(adjust)) {
    p.density_off0 = adjust->densityOffset[0];
    p.density_off1 = adjust->densityOffset[1];
    p.density_off2 = adjust->densityOffset[2];
    p.density_gain = adjust->densityGainFactor;
  }
  p.neutral_inverse_enabled = 0;
  p.bins = static_cast<std::int32_t>(std::min({params.xs.size(), params.kr.size(), params.kb.size()}));
  p.slo_r = params.slopeLoR;
  p.shi_r = params.slopeHiR;
  p.slo_b = params.slopeLoB;
  p.shi_b = params.slopeHiB;
  if (withDensityCurve) {
    p.density_curve_enabled = adjust != nullptr && adjust->densityCurveActive == 1 ? 1 : 0;
    if (params.xs.size() >= 2) {
      p.density_curve_lo = params.xs.front();
      p.density_curve_hi = std::max(params.xs.back(), p.density_curve_lo + 1e-6f);
    } else {
      p.density_curve_lo = 0.0f;
      p.density_curve_hi = 1.0f;
    }
    if (p.density_curve_enabled != 0) CopyDensityCurveLut(*adjust, p.density_curve_lut);
  }
  const bool paired = params.pairedDensityAdxV3[4] > 0.0f;
  if (paired) {
    // Position 17 holds -1: the kernels read the block as the paired
    // density form.
    for (int i = 0; i < 17; ++i) p.gray_axis[i] = params.pairedDensityAdxV3[i];
    p.gray_axis[17] = -1.0f;
    for (int i = 17; i < 23; ++i) p.gray_axis[i + 1] = params.pairedDensityAdxV3[i];
  } else {
    for (int i = 0; i < 18; ++i) p.gray_axis[i] = params.grayAxisV1[i];
  }
  if (pairedGrayAxis != nullptr) *pairedGrayAxis = paired;
  return p;
}

bool IsGpuRollCurve(const DensityResponseCurve& curve) {
  return curve.responseModelVersion != 6 && curve.xG.size() >= 2;
}

float EndSlope(const float* d, const float* x, std::size_t first, std::size_t count) {
  double sdd = 0.0, sdx = 0.0, sx = 0.0, sd = 0.0;
  for (std::size_t i = first; i < first + count; ++i) {
    const double di = d[i];
    const double xi = x[i];
    sdd += di * di;
    sdx += di * xi;
    sx += xi;
    sd += di;
  }
  const double n = static_cast<double>(count);
  const double den = n * sdd - sd * sd;
  if (std::fabs(den) < 1e-24) return 0.0f;
  return static_cast<float>((n * sdx - sx * sd) / den);
}

std::pair<float, float> DensityRange(const DensityResponseCurve& curve) {
  float a = std::numeric_limits<float>::infinity();
  float b = -std::numeric_limits<float>::infinity();
  for (const std::vector<float>* values : {&curve.densityR, &curve.densityG, &curve.densityB}) {
    for (float v : *values) {
      a = std::min(a, v);
      b = std::max(b, v);
    }
  }
  if (a < b && std::isfinite(a)) return {a, b};
  return {0.0f, 1.0f};
}

RollParamsGPU FillRollParams(const DensityResponseCurve& curve, const RollApplyScalars& scalars,
                             const AdjustmentToneParams* adjust, bool withDensityCurve) {
  RollParamsGPU p{};
  p.dmin0 = static_cast<float>(curve.dMin[0]);
  p.dmin1 = static_cast<float>(curve.dMin[1]);
  p.dmin2 = static_cast<float>(curve.dMin[2]);
  p.k0 = scalars.k[0];
  p.k1 = scalars.k[1];
  p.k2 = scalars.k[2];
  p.floor_shift = scalars.floorShift;
  p.x_lo = curve.exposureAxisLow;
  p.x_rng = std::max(curve.exposureAxisHigh - curve.exposureAxisLow, 1e-12f);
  p.scale = scalars.scale;
  p.offset = scalars.offset;
  p.ae_p_min = static_cast<float>(scalars.aePMin);
  p.ae_gain = static_cast<float>(scalars.aeGain);
  const std::array<float, 3> floor =
      ComputeTransmittanceFloor(curve.transmittanceFloorSeed, curve.dMin, scalars.floorShift);
  p.t_floor0 = floor[0];
  p.t_floor1 = floor[1];
  p.t_floor2 = floor[2];
  // A non-finite offset is added only under a floor, as on the CPU road.
  const float offset = curve.transmittanceOffset;
  p.transmittance_offset = offset > 0.0f && (floor[0] > 0.0f || std::isfinite(offset)) ? offset : 0.0f;
  // The record's train count is unsigned, so a roll curve is never marked
  // black-and-white here.
  const std::size_t w = curve.xG.size();
  p.n = static_cast<std::int32_t>(w);
  const std::size_t e = std::min<std::size_t>(w, 3);
  const std::vector<float>* densities[3] = {&curve.densityR, &curve.densityG, &curve.densityB};
  const std::vector<float>* exposures[3] = {&curve.xR, &curve.xG, &curve.xB};
  float lo[3] = {0.0f, 0.0f, 0.0f};
  float hi[3] = {0.0f, 0.0f, 0.0f};
  for (int c = 0; c < 3; ++c) {
    if (e == 0 || densities[c]->size() < w || exposures[c]->size() < w) continue;
    lo[c] = EndSlope(densities[c]->data(), exposures[c]->data(), 0, e);
    hi[c] = EndSlope(densities[c]->data(), exposures[c]->data(), w - e, e);
  }
  p.slo0 = lo[0];
  p.slo1 = lo[1];
  p.slo2 = lo[2];
  p.shi0 = hi[0];
  p.shi1 = hi[1];
  p.shi2 = hi[2];
  p.density_gain = 1.0f;
  if (AdjustsDensity(adjust)) {
    p.density_off0 = adjust->densityOffset[0];
    p.density_off1 = adjust->densityOffset[1];
    p.density_off2 = adjust->densityOffset[2];
    p.density_gain = adjust->densityGainFactor;
  }
  p.neutral_inverse_enabled = 0;
  if (withDensityCurve) {
    p.density_curve_enabled = AdjustsDensity(adjust) && adjust->densityCurveActive == 1 ? 1 : 0;
    const auto [a, b] = DensityRange(curve);
    p.density_curve_lo = a;
    p.density_curve_hi = std::max(b, a + 1e-6f);
    if (p.density_curve_enabled != 0) CopyDensityCurveLut(*adjust, p.density_curve_lut);
  }
  return p;
}

AcesParamsGPU FillAcesParams(const AdjustmentToneParams* adjust) {
  AcesParamsGPU p{};
  p.exp_scale = 1.0f;
  p.cat[0] = p.cat[4] = p.cat[8] = 1.0f;
  p.contrast_factor = 1.0f;
  p.slope = 1.0f;
  p.sat_factor = 1.0f;
  if (adjust == nullptr) return p;
  p.curve_enabled = adjust->displayCurveActive;
  if (adjust->enabled == 0) return p;
  p.enabled = 1;
  p.exp_scale = adjust->exp_scale;
  for (int i = 0; i < 9; ++i) p.cat[i] = adjust->cat[i];
  p.tone_enabled = adjust->tone_enabled;
  p.contrast_factor = adjust->contrast_factor;
  p.slope = adjust->slope;
  p.black = adjust->black;
  p.shadow = adjust->shadow;
  p.highlight = adjust->highlight;
  p.sat_factor = adjust->sat_factor;
  p.exposure_highlight_comp = adjust->exposure_highlight_comp;
  p.exposure_highlight_shoulder = adjust->exposure_highlight_shoulder;
  p.exposure_white_contact = adjust->exposure_white_contact;
  // toneEqualizer = {shadows, highlights, guide exposure EV}.
  p.tone_equalizer_guide_exposure_ev = adjust->toneEqualizer[2];
  const std::array<float, 8> factors = BuildToneEqualizerWeights(adjust->toneEqualizer[0], adjust->toneEqualizer[1]);
  for (int i = 0; i < 8; ++i) p.tone_equalizer_factors[i] = factors[i];
  return p;
}

BwParamsGPU FillBwParams(const BwApplyParams& params, const AdjustmentToneParams* adjust) {
  BwParamsGPU p{};
  p.dmin0 = p.dmin1 = p.dmin2 = params.referenceDensity;
  p.density_scale = params.densityScale;
  p.floor_shift = params.floorShift;
  p.scale = params.codeScale;
  p.offset = params.codeOffset;
  p.transmittance_offset = params.transmittanceOffset;
  p.ae_p_min = params.aePMin;
  p.ae_gain = params.aeGain;
  p.density_gain = 1.0f;
  if (adjust != nullptr && adjust->identity == 0) {
    p.density_gain = adjust->densityGainFactor;
    p.density_off0 = adjust->densityOffset[0];
    p.density_off1 = adjust->densityOffset[1];
    p.density_off2 = adjust->densityOffset[2];
  }
  p.density_curve_enabled = adjust != nullptr && adjust->densityCurveActive != 0 ? 1 : 0;
  p.density_curve_lo = 0.0f;
  p.density_curve_hi = 1.0f;
  if (p.density_curve_enabled != 0) CopyDensityCurveLut(*adjust, p.density_curve_lut);
  p.film_curve_enabled = params.filmCurveEnabled != 0 ? 1 : 0;
  const BlackWhiteCurveKnots knots = BlackWhiteCurveKnotTable();
  p.film_curve_density_max = knots.lastDensity;
  p.film_curve_extension_slope = knots.tailSlope;
  p.film_curve_lut_n = static_cast<std::uint32_t>(knots.count);
  p.film_curve_protect_through = 0.010169491f;
  p.paper_shadow_slope = params.contrastMid;
  p.paper_body_slope = params.contrastHigh;
  p.film_curve_join_at = 0.06779661f;
  return p;
}

OpenClCurveLease AcquirePerFrameCurves(OpenClApplyBackend& backend, const PerFrameApplyParams& params) {
  const CurveArray arrays[3] = {{params.xs.data(), params.xs.size()},
                                {params.kr.data(), params.kr.size()},
                                {params.kb.data(), params.kb.size()}};
  return backend.AcquireCurveBuffer(arrays, 3);
}

OpenClCurveLease AcquireRollCurves(OpenClApplyBackend& backend, const DensityResponseCurve& curve) {
  const CurveArray arrays[6] = {{curve.densityR.data(), curve.densityR.size()}, {curve.xR.data(), curve.xR.size()},
                                {curve.densityG.data(), curve.densityG.size()}, {curve.xG.data(), curve.xG.size()},
                                {curve.densityB.data(), curve.densityB.size()}, {curve.xB.data(), curve.xB.size()}};
  return backend.AcquireCurveBuffer(arrays, 6);
}

}  // namespace vell
