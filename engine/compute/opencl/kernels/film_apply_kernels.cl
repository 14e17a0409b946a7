
// The film apply kernels: one thread per pixel of packed RGB float
// buffers; threads at or beyond `n` do nothing. The curve arrays of an
// apply lie back to back in one buffer; each `*_at` is an array's first
// float.

__kernel void apply_per_frame(__global const float* in, __global float* out, __constant PerFrameParamsGPU* p,
                              __global const float* curves, uint xs_at, uint kr_at, uint kb_at, uint pull_at,
                              __global const float* neutral_lut, uint n) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  const float3 t = vload3(i, in);
  const float3 v = per_frame_codes(t.x, t.y, t.z, p, curves + xs_at, curves + kr_at, curves + kb_at,
                                   curves + pull_at, neutral_lut, true);
  vstore3(v, i, out);
}

// The reference per-frame apply: the paired codes or the binned ratios,
// without the neutral inverse or the gray-axis pull, with an optional
// density offset map added to every channel's density.
__kernel void apply_per_frame_oracle(__global const float* in, __global float* out, __constant PerFrameParamsGPU* p,
                                     __global const float* curves, uint xs_at, uint kr_at, uint kb_at,
                                     __global const float* density_offset, int has_offset, uint n) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  const float3 d = density_of3_tex(vload3(i, in), p->transmittance_offset, p->t_floor0, p->t_floor1, p->t_floor2);
  const float add = has_offset != 0 ? density_offset[i] : 0.0f;
  float3 q;
  if (per_frame_is_paired(p)) {
    const float3 codes = paired_density_codes(d + (float3)(add, add, add), p->gray_axis);
    float3 x = (codes - (float3)(p->offset, p->offset, p->offset)) / p->scale;
    if (p->density_curve_enabled != 0) {
      x = apply_density_curve_tex(x, p->density_curve_lut, p->density_curve_lo, p->density_curve_hi);
    }
    q = x * p->scale + (float3)(p->offset, p->offset, p->offset);
  } else {
    float3 x = (float3)((((d.x + p->floor_shift) + add) - p->dmin0) * p->kb0,
                        (((d.y + p->floor_shift) + add) - p->dmin1) * p->kb1,
                        (((d.z + p->floor_shift) + add) - p->dmin2) * p->kb2);
    if (p->density_curve_enabled != 0) {
      x = apply_density_curve_tex(x, p->density_curve_lut, p->density_curve_lo, p->density_curve_hi);
    }
    const float axis = 0.2126f * x.x + 0.7152f * x.y + 0.0722f * x.z;
    const float red = interp1d_extrap_tex(axis, curves + xs_at, curves + kr_at, p->bins, p->slo_r, p->shi_r);
    const float blue = interp1d_extrap_tex(axis, curves + xs_at, curves + kb_at, p->bins, p->slo_b, p->shi_b);
    const float anchor = p->anchor + 1e-12f;
    q = (float3)(x.x / p->kb0 * red * p->scale / anchor + p->offset, x.y / p->kb1 * 1.0f * p->scale / anchor + p->offset,
                 x.z / p->kb2 * blue * p->scale / anchor + p->offset);
  }
  vstore3(kf_adjust_expose(q, p->scale, p->offset, p->density_gain, p->density_off0, p->density_off1,
                           p->density_off2, p->ae_p_min, p->ae_gain),
          i, out);
}

// The roll apply; with `has_offset` the reference apply, whose density
// offset map is added to every channel's density.
__kernel void apply_roll(__global const float* in, __global float* out, __constant RollParamsGPU* p,
                         __global const float* curves, uint dr_at, uint xr_at, uint dg_at, uint xg_at, uint db_at,
                         uint xb_at, __global const float* neutral_lut, __global const float* density_offset,
                         int has_offset, uint n) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  const float3 t = vload3(i, in);
  const float extra = has_offset != 0 ? density_offset[i] : 0.0f;
  const float3 c = roll_calibrated(t.x, t.y, t.z, p, extra);
  const float3 q = roll_pre_ae_from(c, p, curves + dr_at, curves + xr_at, curves + dg_at, curves + xg_at,
                                    curves + db_at, curves + xb_at);
  vstore3(roll_finish(q, p, neutral_lut, true), i, out);
}

// std::lerp as the C++ library computes it.
inline float kf_lerp(float a, float b, float t) {
  if ((a <= 0.0f && b >= 0.0f) || (a >= 0.0f && b <= 0.0f)) return t * b + (1.0f - t) * a;
  if (t == 1.0f) return b;
  const float x = a + t * (b - a);
  return (t > 1.0f) == (b > a) ? (b < x ? x : b) : (b > x ? x : b);
}

// Log exposure of the black-and-white characteristic curve at net density
// v: the knots (xs ascending from 0, `count` of them), the straight line
// beyond the last, the foot where v is not positive.
inline float bw_curve_y(float v, __global const float* xs, __global const float* ys, uint count, float last_x,
                        float tail_slope) {
  if (!(v > 0.0f) || !isfinite(v)) return ys[0];
  if (v >= last_x) return ys[count - 1] + tail_slope * (v - last_x);
  uint lo = 0;
  uint hi = count;
  while (lo < hi) {
    const uint mid = (lo + hi) / 2;
    if (!(v < xs[mid])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const uint i = lo;
  const float span = xs[i] - xs[i - 1];
  const float t = span == 0.0f ? 0.0f : (v - xs[i - 1]) / span;
  return kf_lerp(ys[i - 1], ys[i], t);
}

// Net density a against the reference net density b: the plain ratio, or
// with the film curve the ratio of their exposures above the foot, blended
// in from the plain ratio for thin densities.
inline float bw_density_ratio(__constant const BwParamsGPU* p, float a, float b, __global const float* xs,
                              __global const float* ys) {
  const bool reference_ok = b > 0.0f && isfinite(b);
  if (!isfinite(a) || !reference_ok) return 0.0f;
  const float d = a / b;
  if (p->film_curve_enabled == 0) return d;
  if (d <= p->film_curve_protect_through) return kf_max(d, 0.0f);
  const uint count = p->film_curve_lut_n;
  const float foot = ys[0];
  const float yb = bw_curve_y(b, xs, ys, count, p->film_curve_density_max, p->film_curve_extension_slope) - foot;
  if (!(yb > 0.0f) || !isfinite(yb)) return d;
  const float r = (bw_curve_y(a, xs, ys, count, p->film_curve_density_max, p->film_curve_extension_slope) - foot) / yb;
  if (d >= p->film_curve_join_at) return r;
  const float f = (d - p->film_curve_protect_through) / 0.05762712f;
  const float s = f * f * (3.0f - 2.0f * f);
  return kf_lerp(d, r, s);
}

// Net value to a normalised code: code mapping, print contrast, density
// adjust and exposure.
inline float bw_code(__constant const BwParamsGPU* p, float v, float off) {
  float o = v * p->scale + p->offset;
  if (p->paper_shadow_slope != 1.0f || p->paper_body_slope != 1.0f) {
    const float t = o - 120.0f;
    const float s = o - 205.0f;
    const float tc = kf_clamp(t, 0.0f, 24.0f);
    const float sc = kf_clamp(s, 0.0f, 30.0f);
    o = o + (p->paper_shadow_slope - 1.0f) * (kf_max(t - 24.0f, 0.0f) + tc * tc / 48.0f) +
        (p->paper_body_slope - p->paper_shadow_slope) * (kf_max(s - 30.0f, 0.0f) + sc * sc / 60.0f);
  }
  o = ((o - p->offset) + off * p->scale) * p->density_gain + p->offset;
  return ((o - p->ae_p_min) * p->ae_gain + p->ae_p_min) / 1023.0f;
}

// The gray net value of transmittance t: its density against the
// reference, through the film curve and the density curve, in all three
// channels. `curve` holds the characteristic curve's knots, then their
// exposures.
inline float3 bw_calibrated(float t, __constant const BwParamsGPU* p, __global const float* curve) {
  const float D = density_of_tex(t + p->transmittance_offset);
  const float net = (p->floor_shift + D) - p->dmin0;
  const float ratio = bw_density_ratio(p, net, 1.0f / p->density_scale, curve, curve + p->film_curve_lut_n);
  float3 v = (float3)(ratio, ratio, ratio);
  if (p->density_curve_enabled != 0) {
    v = apply_density_curve_tex(v, p->density_curve_lut, p->density_curve_lo, p->density_curve_hi);
  }
  return v;
}

// The black-and-white apply: the gray net values to gray codes.
__kernel void apply_black_white(__global const float* in, __global float* out, __constant BwParamsGPU* p,
                                __global const float* curve, uint n) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  const float3 v = bw_calibrated(in[3 * i], p, curve);
  vstore3((float3)(bw_code(p, v.x, p->density_off0), bw_code(p, v.y, p->density_off1),
                   bw_code(p, v.z, p->density_off2)),
          i, out);
}
