
// Sampling and the film applies: transmittance triples to normalised codes
// (10-bit ADX code / 1023). The per-frame functions take the axis tables
// xs, kr and kb (`bins` entries each) and `pull`, the frame's 18 gray-axis
// values (their weight, entry 17, is 0 when the pull is off); the roll
// functions take the six response tables. `_scene_val` is the film model,
// density adjust and exposure; `_val` adds the highlight safety of the
// display; `_hdr_val` the neutral inverse before the adjust and the safety.

inline float3 sample_bilinear_f32(__global const float* buf, float2 pos, uint w, uint h) {
  const float px = clamp(pos.x, 0.0f, (float)w - 1.0f);
  const float py = clamp(pos.y, 0.0f, (float)h - 1.0f);
  const int x0 = (int)px;
  const int y0 = (int)py;
  const int x1 = min(x0 + 1, (int)w - 1);
  const int y1 = min(y0 + 1, (int)h - 1);
  const float fx = px - (float)x0;
  const float fy = py - (float)y0;
  const uint r0 = (uint)y0 * w;
  const uint r1 = (uint)y1 * w;
  const float3 a = vload3(r0 + (uint)x0, buf);
  const float3 b = vload3(r0 + (uint)x1, buf);
  const float3 c = vload3(r1 + (uint)x0, buf);
  const float3 d = vload3(r1 + (uint)x1, buf);
  return mix(mix(a, b, fx), mix(c, d, fx), fy);
}

inline float3 sample_bilinear_u8(__global const uchar* buf, float2 pos, uint w, uint h) {
  const float px = clamp(pos.x, 0.0f, (float)w - 1.0f);
  const float py = clamp(pos.y, 0.0f, (float)h - 1.0f);
  const int x0 = (int)px;
  const int y0 = (int)py;
  const int x1 = min(x0 + 1, (int)w - 1);
  const int y1 = min(y0 + 1, (int)h - 1);
  const float fx = px - (float)x0;
  const float fy = py - (float)y0;
  const uint r0 = (uint)y0 * w;
  const uint r1 = (uint)y1 * w;
  const float3 a = convert_float3(vload3(r0 + (uint)x0, buf)) / 255.0f;
  const float3 b = convert_float3(vload3(r0 + (uint)x1, buf)) / 255.0f;
  const float3 c = convert_float3(vload3(r1 + (uint)x0, buf)) / 255.0f;
  const float3 d = convert_float3(vload3(r1 + (uint)x1, buf)) / 255.0f;
  return mix(mix(a, b, fx), mix(c, d, fx), fy);
}

// Linear interpolation of ys over xs (n entries) with the end slopes
// outside; 1 without entries; the last interval when none holds v.
inline float interp1d_extrap_tex(float v, __global const float* xs, __global const float* ys, int n, float slope_lo,
                                 float slope_hi) {
  if (n <= 0) return 1.0f;
  if (v <= xs[0]) return ys[0] + slope_lo * (v - xs[0]);
  if (v >= xs[n - 1]) return ys[n - 1] + slope_hi * (v - xs[n - 1]);
  int i = 0;
  while (i + 2 < n && !(xs[i] <= v && v < xs[i + 1])) ++i;
  const float span = xs[i + 1] - xs[i];
  const float t = span > 0.0f ? (v - xs[i]) / span : 0.0f;
  return ys[i] + t * (ys[i + 1] - ys[i]);
}

// One channel's response: the exposure of density v on the segments of the
// knots (ascending), the end slopes outside them.
inline float response_lookup_tex(float v, __global const float* knots, __global const float* values, int n,
                                 float slope_lo, float slope_hi) {
  if (n <= 0) return v;
  if (n == 1) return values[0];
  int lo = 0;
  int hi = n;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (knots[mid] < v) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return values[0] + slope_lo * (v - knots[0]);
  if (lo == n) return values[n - 1] + slope_hi * (v - knots[n - 1]);
  const float span = knots[lo] - knots[lo - 1];
  const float slope = fabs(span) <= 1e-12f ? 0.0f : (values[lo] - values[lo - 1]) / span;
  return values[lo - 1] + slope * (v - knots[lo - 1]);
}

// The paired density block (27 values; `a` holds its values 0 to 16, -1,
// then its values 17 to 22) maps a density triple to 10-bit codes.
inline float3 paired_density_codes(float3 d, __constant const float* a) {
  const float dv[3] = {d.x, d.y, d.z};
  float x[3];
  float mapped[3];
  for (int c = 0; c < 3; ++c) {
    x[c] = (dv[c] - a[c]) / a[3 + c];
    const float k = kf_clamp(x[c], 0.0f, 1.0f);
    const float slope = a[6 + c];
    const float bend = a[12 + c];
    mapped[c] = a[9 + c] + k * (slope + bend * k) + (x[c] - k) * (slope + 2.0f * bend * k);
  }
  const float base_level = a[15];
  const float gray_level = a[16];
  const float shift = x[1] - (a[18] * x[1] + a[19]);
  const float w = 350.0f / (gray_level - base_level);
  const float green = 95.0f + (mapped[1] - base_level) * w;
  const float z = kf_clamp((green - 95.0f) / 350.0f, 0.0f, 1.8f);
  const float red = 95.0f + (mapped[0] + shift - base_level) * w - kf_clamp(z * a[20] + z * z * a[22], -55.0f, 55.0f);
  const float blue = 95.0f + (mapped[2] + shift - base_level) * w - kf_clamp(z * a[21] + z * z * a[23], -55.0f, 55.0f);
  return (float3)(red, green, blue);
}

inline bool per_frame_is_paired(__constant const PerFrameParamsGPU* p) { return p->gray_axis[17] < 0.0f; }

// The frame's calibrated densities: paired codes back in density units, or
// the base gains over the film base; then the density curve.
inline float3 per_frame_density_axis(float3 t, __constant const PerFrameParamsGPU* p) {
  const float3 d = density_of3_tex(t, p->transmittance_offset, p->t_floor0, p->t_floor1, p->t_floor2);
  float3 c;
  if (per_frame_is_paired(p)) {
    const float3 codes = paired_density_codes(d, p->gray_axis);
    c = (codes - (float3)(p->offset, p->offset, p->offset)) / p->scale;
  } else {
    c.x = ((d.x + p->floor_shift) - p->dmin0) * p->kb0;
    c.y = ((d.y + p->floor_shift) - p->dmin1) * p->kb1;
    c.z = ((d.z + p->floor_shift) - p->dmin2) * p->kb2;
  }
  if (p->density_curve_enabled != 0) {
    c = apply_density_curve_tex(c, p->density_curve_lut, p->density_curve_lo, p->density_curve_hi);
  }
  return c;
}

// Raw 10-bit codes of the per-frame model from calibrated densities.
inline float3 per_frame_pre_ae_from(float3 c, __constant const PerFrameParamsGPU* p, __global const float* xs,
                                    __global const float* kr, __global const float* kb) {
  const float axis = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
  const float red = interp1d_extrap_tex(axis, xs, kr, p->bins, p->slo_r, p->shi_r);
  const float blue = interp1d_extrap_tex(axis, xs, kb, p->bins, p->slo_b, p->shi_b);
  const float h = 1.0f / (p->anchor + 1e-12f);
  return (float3)(h * c.x / p->kb0 * red * p->scale + p->offset, h * c.y / p->kb1 * p->scale + p->offset,
                  h * c.z / p->kb2 * blue * p->scale + p->offset);
}

// Raw 10-bit codes of the per-frame model before any adjustment.
inline float3 apply_per_frame_pre_ae(float T0, float T1, float T2, __constant const PerFrameParamsGPU* p,
                                     __global const float* xs, __global const float* kr, __global const float* kb) {
  return per_frame_pre_ae_from(per_frame_density_axis((float3)(T0, T1, T2), p), p, xs, kr, kb);
}

// log10 of max(v, 1e-6), keeping NaN and +infinity.
inline float kf_log10_raw(float v) { return v != v ? v : (v > FLT_MAX ? v : log10(kf_max(v, 1e-6f))); }

// The pull of the red and blue codes towards the frame's neutral axis,
// measured on the raw transmittances T.
inline float3 apply_gray_axis(float3 q, float3 T, float scale, float offset, __global const float* g) {
  const float ceiling = g[15];
  const float density_per_log_ratio = g[16];
  const float weight = g[17];
  const float pos[3] = {(kf_log10_raw(T.x) - g[0]) / g[3], (kf_log10_raw(T.y) - g[1]) / g[4],
                        (kf_log10_raw(T.z) - g[2]) / g[5]};
  float pull[3];
  for (int ch = 0; ch < 3; ch += 2) {
    float x = pos[ch];
    const float slope = g[6 + ch];
    const float off = g[9 + ch];
    const float bend = g[12 + ch];
    if (bend != 0.0f) {
      const float vertex = -slope / (2.0f * bend);
      x = bend > 0.0f ? kf_max(x, vertex) : kf_min(x, vertex);
    }
    const float predicted = g[10] + (slope * (x - off) + bend * x * x) / g[7];
    pull[ch] = density_per_log_ratio * (pos[1] - predicted) / ceiling;
  }
  const float unit = scale * ceiling;
  const float across = (q.x - q.y) / unit;
  const float along = (q.z - q.y) / unit;
  const float reach =
      kf_max((along * pull[2] + across * pull[0]) / sqrt(along * along + across * across + 0.002025f), 0.0f) / 0.045f;
  const float gaussian = -reach * reach;
  const float falloff = gaussian != gaussian ? gaussian : exp(gaussian);
  const float c = kf_clamp((q.y - offset) / (scale * ceiling * 0.15f), 0.0f, 1.0f);
  const float m = weight * 0.65f * c * c * (3.0f - 2.0f * c) * falloff * scale * ceiling;
  const float red = q.x + m * (pull[0] - across);
  const float blue = q.z + m * (pull[2] - along);
  if (c != 0.0f) {
    q.x = red;
    q.z = blue;
  }
  return q;
}

// The density adjust and the exposure affine of 10-bit codes, to
// normalised codes.
inline float3 kf_adjust_expose(float3 q, float scale, float offset, float gain, float off0, float off1, float off2,
                               float pivot, float ae_gain) {
  q.x = ((q.x - offset) + off0 * scale) * gain + offset;
  q.y = ((q.y - offset) + off1 * scale) * gain + offset;
  q.z = ((q.z - offset) + off2 * scale) * gain + offset;
  const float3 p3 = (float3)(pivot, pivot, pivot);
  return ((q - p3) * ae_gain + p3) / 1023.0f;
}

// The per-frame model to normalised codes, with the neutral inverse when
// `neutral` is set and the block enables it, else the gray-axis pull.
// Raw per-frame codes q of transmittances T to normalised codes.
inline float3 per_frame_finish(float3 q, float3 T, __constant const PerFrameParamsGPU* p, __global const float* pull,
                               __global const float* neutral_lut, bool neutral) {
  if (neutral && p->neutral_inverse_enabled != 0) {
    q = neutral_adx_inverse_tex(q / 1023.0f, neutral_lut) * 1023.0f;
  } else if (pull[17] > 0.0f) {
    q = apply_gray_axis(q, T, p->scale, p->offset, pull);
  }
  return kf_adjust_expose(q, p->scale, p->offset, p->density_gain, p->density_off0, p->density_off1,
                          p->density_off2, p->ae_p_min, p->ae_gain);
}

inline float3 per_frame_codes(float T0, float T1, float T2, __constant const PerFrameParamsGPU* p,
                              __global const float* xs, __global const float* kr, __global const float* kb,
                              __global const float* pull, __global const float* neutral_lut, bool neutral) {
  return per_frame_finish(apply_per_frame_pre_ae(T0, T1, T2, p, xs, kr, kb), (float3)(T0, T1, T2), p, pull,
                          neutral_lut, neutral);
}

inline float3 apply_per_frame_scene_val(float T0, float T1, float T2, __constant const PerFrameParamsGPU* p,
                                        __global const float* xs, __global const float* kr,
                                        __global const float* kb, __global const float* pull) {
  return per_frame_codes(T0, T1, T2, p, xs, kr, kb, pull, pull, false);
}

inline float3 apply_per_frame_val(float T0, float T1, float T2, __constant const PerFrameParamsGPU* p,
                                  __global const float* xs, __global const float* kr, __global const float* kb,
                                  __global const float* pull) {
  return adx_highlight_safety_tex(apply_per_frame_scene_val(T0, T1, T2, p, xs, kr, kb, pull));
}

inline float3 apply_per_frame_hdr_val(float T0, float T1, float T2, __constant const PerFrameParamsGPU* p,
                                      __global const float* xs, __global const float* kr, __global const float* kb,
                                      __global const float* pull, __global const float* neutral_lut) {
  return adx_highlight_safety_tex(per_frame_codes(T0, T1, T2, p, xs, kr, kb, pull, neutral_lut, true));
}

inline float3 apply_per_frame_px(__global const float* in, uint i, __constant const PerFrameParamsGPU* p,
                                 __global const float* xs, __global const float* kr, __global const float* kb,
                                 __global const float* pull) {
  const float3 t = vload3(i, in);
  return apply_per_frame_val(t.x, t.y, t.z, p, xs, kr, kb, pull);
}

// The roll's calibrated densities, `extra` added to every channel's
// density first (the reference apply's offset map; 0 otherwise). A
// negative `n` marks a black-and-white film: one density from T0 without
// the floor.
inline float3 roll_calibrated(float T0, float T1, float T2, __constant const RollParamsGPU* p, float extra) {
  float3 d;
  if (p->n < 0) {
    const float t = p->transmittance_offset > 0.0f ? T0 + p->transmittance_offset : T0;
    const float one = density_of_tex(t);
    d = (float3)(one, one, one);
  } else {
    d = density_of3_tex((float3)(T0, T1, T2), p->transmittance_offset, p->t_floor0, p->t_floor1, p->t_floor2);
  }
  d += (float3)(extra, extra, extra);
  float3 c = (float3)(p->k0 * ((d.x + p->floor_shift) - p->dmin0), p->k1 * ((d.y + p->floor_shift) - p->dmin1),
                      p->k2 * ((d.z + p->floor_shift) - p->dmin2));
  if (p->density_curve_enabled != 0) {
    c = apply_density_curve_tex(c, p->density_curve_lut, p->density_curve_lo, p->density_curve_hi);
  }
  return c;
}

// Raw 10-bit codes of the roll model before any adjustment.
inline float3 roll_pre_ae_from(float3 c, __constant const RollParamsGPU* p, __global const float* dr,
                               __global const float* xr, __global const float* dg, __global const float* xg,
                               __global const float* db, __global const float* xb) {
  float3 e = c;
  if (p->n >= 0) {
    e.x = response_lookup_tex(c.x, dr, xr, p->n, p->slo0, p->shi0);
    e.y = response_lookup_tex(c.y, dg, xg, p->n, p->slo1, p->shi1);
    e.z = response_lookup_tex(c.z, db, xb, p->n, p->slo2, p->shi2);
  }
  const float3 lo = (float3)(p->x_lo, p->x_lo, p->x_lo);
  const float3 o = (float3)(p->offset, p->offset, p->offset);
  return (e - lo) / p->x_rng * p->scale + o;
}

inline float3 apply_roll_pre_ae(float T0, float T1, float T2, __constant const RollParamsGPU* p,
                                __global const float* dr, __global const float* xr, __global const float* dg,
                                __global const float* xg, __global const float* db, __global const float* xb) {
  return roll_pre_ae_from(roll_calibrated(T0, T1, T2, p, 0.0f), p, dr, xr, dg, xg, db, xb);
}

// Raw roll codes to normalised codes: the neutral inverse (when `neutral`
// is set and the block enables it), the density adjust and the exposure.
inline float3 roll_finish(float3 q, __constant const RollParamsGPU* p, __global const float* neutral_lut,
                          bool neutral) {
  float3 v = q / 1023.0f;
  if (neutral && p->neutral_inverse_enabled != 0) {
    v = neutral_adx_inverse_tex(v, neutral_lut);
    return kf_adjust_expose(v * 1023.0f, p->scale, p->offset, p->density_gain, p->density_off0, p->density_off1,
                            p->density_off2, p->ae_p_min, p->ae_gain);
  }
  // In normalised units, as the CPU road adjusts codes without the inverse.
  const float pivot = p->offset / 1023.0f;
  const float code_scale = p->scale / 1023.0f;
  v.x = pivot + p->density_gain * ((v.x - pivot) + p->density_off0 * code_scale);
  v.y = pivot + p->density_gain * ((v.y - pivot) + p->density_off1 * code_scale);
  v.z = pivot + p->density_gain * ((v.z - pivot) + p->density_off2 * code_scale);
  const float3 a = (float3)(p->ae_p_min, p->ae_p_min, p->ae_p_min);
  return ((1023.0f * v - a) * p->ae_gain + a) / 1023.0f;
}

inline float3 apply_roll_scene_val(float T0, float T1, float T2, __constant const RollParamsGPU* p,
                                   __global const float* dr, __global const float* xr, __global const float* dg,
                                   __global const float* xg, __global const float* db, __global const float* xb) {
  return roll_finish(apply_roll_pre_ae(T0, T1, T2, p, dr, xr, dg, xg, db, xb), p, dr, false);
}

inline float3 apply_roll_val(float T0, float T1, float T2, __constant const RollParamsGPU* p,
                             __global const float* dr, __global const float* xr, __global const float* dg,
                             __global const float* xg, __global const float* db, __global const float* xb) {
  return adx_highlight_safety_tex(apply_roll_scene_val(T0, T1, T2, p, dr, xr, dg, xg, db, xb));
}

inline float3 apply_roll_hdr_val(float T0, float T1, float T2, __constant const RollParamsGPU* p,
                                 __global const float* dr, __global const float* xr, __global const float* dg,
                                 __global const float* xg, __global const float* db, __global const float* xb,
                                 __global const float* neutral_lut) {
  return adx_highlight_safety_tex(
      roll_finish(apply_roll_pre_ae(T0, T1, T2, p, dr, xr, dg, xg, db, xb), p, neutral_lut, true));
}

inline float3 apply_roll_px(__global const float* in, uint i, __constant const RollParamsGPU* p,
                            __global const float* dr, __global const float* xr, __global const float* dg,
                            __global const float* xg, __global const float* db, __global const float* xb) {
  const float3 t = vload3(i, in);
  return apply_roll_val(t.x, t.y, t.z, p, dr, xr, dg, xg, db, xb);
}
