// The host side of the constant parameter blocks the kernels read: fixed
// layouts of 4-byte fields, in order, without gaps. Every size and offset is
// pinned here, because the kernel sources declare the same structs and a
// mismatch reads garbage silently. A packed float4 is float[4] (OpenCL's
// float4 would align to 16 bytes), and the blocks are too large for kernel
// arguments: they travel in __constant buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vell {

struct RoiParamsGPU {
  std::int32_t enabled;
  float ox, oy, sx, sy;
  std::uint32_t out_w, out_h;
  float m00, m01, m02, m10, m11, m12;
  float tile_origin[4];    // output tile x, y; source tile x, y
  float tile_source[4];    // source tile width, height; vertical, horizontal mirror
  float tile_rotation[4];  // quarter turns, 0, 0, 0
};

struct PerFrameParamsGPU {
  float t_floor0, t_floor1, t_floor2;
  float dmin0, dmin1, dmin2;
  float kb0, kb1, kb2;
  float anchor;
  float floor_shift;
  float scale, offset;
  float transmittance_offset;
  float ae_p_min, ae_gain;
  float density_gain;
  float density_off0, density_off1, density_off2;
  float _pad_density;
  std::int32_t neutral_inverse_enabled;
  std::int32_t bins;
  float slo_r, shi_r, slo_b, shi_b;
  std::int32_t density_curve_enabled;
  float density_curve_lo, density_curve_hi;
  float density_curve_lut[1024];  // master, red, green, blue: 256 each
  float gray_axis[24];
};

struct RollParamsGPU {
  float t_floor0, t_floor1, t_floor2;
  float dmin0, dmin1, dmin2;
  float k0, k1, k2;
  float floor_shift;
  float x_lo, x_rng;
  float scale, offset;
  float transmittance_offset;
  float ae_p_min, ae_gain;
  float density_gain;
  float density_off0, density_off1, density_off2;
  float _pad_density;
  std::int32_t neutral_inverse_enabled;
  std::int32_t n;
  float slo0, slo1, slo2;
  float shi0, shi1, shi2;
  std::int32_t density_curve_enabled;
  float density_curve_lo, density_curve_hi;
  float density_curve_lut[1024];
};

// The black-and-white apply: reference density (three times), net density
// scale, code mapping, exposure, density adjust and curve, the
// characteristic curve's end and straight-line slope and knot count, the
// thin-density blend limits and the print contrast.
struct BwParamsGPU {
  float dmin0, dmin1, dmin2;
  float density_scale;
  float floor_shift;
  float scale, offset;
  float transmittance_offset;
  float ae_p_min, ae_gain;
  float density_gain;
  std::int32_t density_curve_enabled;
  float density_curve_lo, density_curve_hi;
  std::int32_t film_curve_enabled;
  float film_curve_density_max;
  float film_curve_extension_slope;
  std::uint32_t film_curve_lut_n;
  float density_off0, density_off1, density_off2;
  float film_curve_protect_through;
  float paper_shadow_slope, paper_body_slope;
  float film_curve_join_at;
  float density_curve_lut[1024];
};

struct AcesParamsGPU {
  std::int32_t enabled;
  float exp_scale;
  float cat[9];
  std::int32_t tone_enabled;
  float contrast_factor;
  float slope, black, shadow, highlight;
  std::int32_t curve_enabled;
  float sat_factor;
  float exposure_highlight_comp;
  float exposure_highlight_shoulder;
  float exposure_white_contact;
  float tone_equalizer_guide_exposure_ev;
  float tone_equalizer_factors[8];
};

static_assert(sizeof(RoiParamsGPU) == 100);
static_assert(offsetof(RoiParamsGPU, ox) == 4 && offsetof(RoiParamsGPU, sy) == 16);
static_assert(offsetof(RoiParamsGPU, out_w) == 20 && offsetof(RoiParamsGPU, out_h) == 24);
static_assert(offsetof(RoiParamsGPU, m00) == 28 && offsetof(RoiParamsGPU, m12) == 48);
static_assert(offsetof(RoiParamsGPU, tile_origin) == 52);
static_assert(offsetof(RoiParamsGPU, tile_source) == 68);
static_assert(offsetof(RoiParamsGPU, tile_rotation) == 84);

static_assert(sizeof(PerFrameParamsGPU) == 4312);
static_assert(offsetof(PerFrameParamsGPU, dmin0) == 12 && offsetof(PerFrameParamsGPU, kb0) == 24);
static_assert(offsetof(PerFrameParamsGPU, anchor) == 36 && offsetof(PerFrameParamsGPU, floor_shift) == 40);
static_assert(offsetof(PerFrameParamsGPU, scale) == 44 && offsetof(PerFrameParamsGPU, offset) == 48);
static_assert(offsetof(PerFrameParamsGPU, transmittance_offset) == 52);
static_assert(offsetof(PerFrameParamsGPU, ae_p_min) == 56 && offsetof(PerFrameParamsGPU, ae_gain) == 60);
static_assert(offsetof(PerFrameParamsGPU, density_gain) == 64 && offsetof(PerFrameParamsGPU, density_off0) == 68);
static_assert(offsetof(PerFrameParamsGPU, _pad_density) == 80);
static_assert(offsetof(PerFrameParamsGPU, neutral_inverse_enabled) == 84 && offsetof(PerFrameParamsGPU, bins) == 88);
static_assert(offsetof(PerFrameParamsGPU, slo_r) == 92 && offsetof(PerFrameParamsGPU, shi_b) == 104);
static_assert(offsetof(PerFrameParamsGPU, density_curve_enabled) == 108);
static_assert(offsetof(PerFrameParamsGPU, density_curve_lo) == 112 && offsetof(PerFrameParamsGPU, density_curve_hi) == 116);
static_assert(offsetof(PerFrameParamsGPU, density_curve_lut) == 120);
static_assert(offsetof(PerFrameParamsGPU, gray_axis) == 4216);

static_assert(sizeof(RollParamsGPU) == 4228);
static_assert(offsetof(RollParamsGPU, dmin0) == 12 && offsetof(RollParamsGPU, k0) == 24);
static_assert(offsetof(RollParamsGPU, floor_shift) == 36 && offsetof(RollParamsGPU, x_lo) == 40);
static_assert(offsetof(RollParamsGPU, x_rng) == 44 && offsetof(RollParamsGPU, scale) == 48);
static_assert(offsetof(RollParamsGPU, offset) == 52 && offsetof(RollParamsGPU, transmittance_offset) == 56);
static_assert(offsetof(RollParamsGPU, ae_p_min) == 60 && offsetof(RollParamsGPU, ae_gain) == 64);
static_assert(offsetof(RollParamsGPU, density_gain) == 68 && offsetof(RollParamsGPU, density_off0) == 72);
static_assert(offsetof(RollParamsGPU, _pad_density) == 84);
static_assert(offsetof(RollParamsGPU, neutral_inverse_enabled) == 88 && offsetof(RollParamsGPU, n) == 92);
static_assert(offsetof(RollParamsGPU, slo0) == 96 && offsetof(RollParamsGPU, shi0) == 108);
static_assert(offsetof(RollParamsGPU, density_curve_enabled) == 120);
static_assert(offsetof(RollParamsGPU, density_curve_lo) == 124 && offsetof(RollParamsGPU, density_curve_hi) == 128);
static_assert(offsetof(RollParamsGPU, density_curve_lut) == 132);

static_assert(sizeof(BwParamsGPU) == 4196);
static_assert(offsetof(BwParamsGPU, density_curve_enabled) == 44 && offsetof(BwParamsGPU, film_curve_enabled) == 56);
static_assert(offsetof(BwParamsGPU, film_curve_lut_n) == 68 && offsetof(BwParamsGPU, density_off0) == 72);
static_assert(offsetof(BwParamsGPU, film_curve_protect_through) == 84);
static_assert(offsetof(BwParamsGPU, film_curve_join_at) == 96 && offsetof(BwParamsGPU, density_curve_lut) == 100);

static_assert(sizeof(AcesParamsGPU) == 124);
static_assert(offsetof(AcesParamsGPU, exp_scale) == 4 && offsetof(AcesParamsGPU, cat) == 8);
static_assert(offsetof(AcesParamsGPU, tone_enabled) == 44 && offsetof(AcesParamsGPU, contrast_factor) == 48);
static_assert(offsetof(AcesParamsGPU, slope) == 52 && offsetof(AcesParamsGPU, highlight) == 64);
static_assert(offsetof(AcesParamsGPU, curve_enabled) == 68 && offsetof(AcesParamsGPU, sat_factor) == 72);
static_assert(offsetof(AcesParamsGPU, exposure_highlight_comp) == 76);
static_assert(offsetof(AcesParamsGPU, exposure_white_contact) == 84);
static_assert(offsetof(AcesParamsGPU, tone_equalizer_guide_exposure_ev) == 88);
static_assert(offsetof(AcesParamsGPU, tone_equalizer_factors) == 92);

}  // namespace vell
