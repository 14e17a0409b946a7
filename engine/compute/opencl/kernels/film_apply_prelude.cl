
// Film apply parameter blocks and the transmittance-to-density functions.
// The blocks are fixed layouts of 4-byte fields without gaps; the host pins
// the same sizes and offsets. The density conversion's constants (KD_*)
// are written in front of this text at start-up from the process-wide
// density settings, so that it equals the CPU conversion.

typedef struct {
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
  int neutral_inverse_enabled;
  int bins;
  float slo_r, shi_r, slo_b, shi_b;
  int density_curve_enabled;
  float density_curve_lo, density_curve_hi;
  float density_curve_lut[1024];
  float gray_axis[24];
} PerFrameParamsGPU;

typedef struct {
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
  int neutral_inverse_enabled;
  int n;
  float slo0, slo1, slo2;
  float shi0, shi1, shi2;
  int density_curve_enabled;
  float density_curve_lo, density_curve_hi;
  float density_curve_lut[1024];
} RollParamsGPU;

typedef struct {
  float dmin0, dmin1, dmin2;
  float density_scale;
  float floor_shift;
  float scale, offset;
  float transmittance_offset;
  float ae_p_min, ae_gain;
  float density_gain;
  int density_curve_enabled;
  float density_curve_lo, density_curve_hi;
  int film_curve_enabled;
  float film_curve_density_max;
  float film_curve_extension_slope;
  uint film_curve_lut_n;
  float density_off0, density_off1, density_off2;
  float film_curve_protect_through;
  float paper_shadow_slope, paper_body_slope;
  float film_curve_join_at;
  float density_curve_lut[1024];
} BwParamsGPU;

// Comparisons as the CPU road writes them: a NaN passes through a clamp, a
// minimum or a maximum in its first argument (OpenCL's fmin, fmax and
// clamp would drop it).
inline float kf_clamp(float v, float lo, float hi) { return v < lo ? lo : (hi < v ? hi : v); }
inline float kf_max(float a, float b) { return a < b ? b : a; }
inline float kf_min(float a, float b) { return b < a ? b : a; }
inline float kf_smoothstep(float e0, float e1, float x) {
  const float t = kf_clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The soft floor f of one transmittance: 0 becomes f, values from 2f on are
// unchanged, negatives land in (0.75 f, f].
inline float smooth_post_ccm_transmittance(float t, float f) {
  const bool negative = t < 0.0f;
  const float q = negative ? t / (t - f) : t / (2.0f * f);
  const float s = negative ? -0.25f : 1.0f;
  const float lifted = f * (1.0f + s * q * q);
  return t >= 2.0f * f ? t : lifted;
}

// D = -log10 of the soft positive part of t (non-finite t counts as 0),
// then the optional soft ceiling above the knee.
inline float density_of_tex(float t) {
  t = isfinite(t) ? t : 0.0f;
  float d;
  if (fabs(t) > 1e18f) {
    // Beyond single precision's soft floor: the floor's limits.
    d = t > 0.0f ? -log10(t) : log10(-t) - KD_LOG10_EPS_SQUARED;
  } else {
    const float r = sqrt(t * t + KD_FOUR_EPS_SQUARED);
    const float f = t >= 0.0f ? (t + r) * 0.5f : KD_TWO_EPS_SQUARED / (r - t);
    d = log(f) * -0.43429448190325182765f;
  }
#if KD_SHOULDER
  if (d > KD_KNEE) d = KD_KNEE + KD_SPAN * (1.0f - exp(-(d - KD_KNEE) / KD_SPAN));
#endif
  return d;
}

// The transmittance offset (added when positive), the soft floor of each
// channel (when the first floor is positive) and the densities.
inline float3 density_of3_tex(float3 t, float offset, float f0, float f1, float f2) {
  if (offset > 0.0f) t += (float3)(offset, offset, offset);
  if (f0 > 0.0f) {
    t.x = smooth_post_ccm_transmittance(t.x, f0);
    t.y = smooth_post_ccm_transmittance(t.y, f1);
    t.z = smooth_post_ccm_transmittance(t.z, f2);
  }
  return (float3)(density_of_tex(t.x), density_of_tex(t.y), density_of_tex(t.z));
}

// One value of a 256-entry curve table at vc in [0, 1]; NaN stays NaN.
inline float kf_curve_table(__constant const float* table, float vc) {
  const float scaled = vc * 255.0f;
  if (!(scaled >= 0.0f)) return scaled;
  const int i = min((int)scaled, 254);
  const float t = scaled - (float)i;
  return table[i] * (1.0f - t) + table[i + 1] * t;
}

// The density curve over [lo, hi]: the master table on the Rec. 709 axis,
// its change added to every channel, then each channel's own table.
inline float3 apply_density_curve_tex(float3 v, __constant const float* lut, float lo, float hi) {
  const float range = kf_max(hi - lo, 1e-6f);
  const float axis = 0.2126f * v.x + 0.7152f * v.y + 0.0722f * v.z;
  const float vm = kf_clamp((axis - lo) / range, 0.0f, 1.0f);
  const float delta = (kf_curve_table(lut, vm) - vm) * range;
  v.x += delta;
  v.y += delta;
  v.z += delta;
  const float vr = kf_clamp((v.x - lo) / range, 0.0f, 1.0f);
  v.x += (kf_curve_table(lut + 256, vr) - vr) * range;
  const float vg = kf_clamp((v.y - lo) / range, 0.0f, 1.0f);
  v.y += (kf_curve_table(lut + 512, vg) - vg) * range;
  const float vb = kf_clamp((v.z - lo) / range, 0.0f, 1.0f);
  v.z += (kf_curve_table(lut + 768, vb) - vb) * range;
  return v;
}

// The neutral inverse film curve on normalised codes: every channel moves
// by the table's offset at the median; a non-finite median leaves them.
inline float3 neutral_adx_inverse_tex(float3 v, __global const float* lut) {
  const float median = kf_max(kf_min(v.x, v.y), kf_min(kf_max(v.x, v.y), v.z));
  if (!isfinite(median)) return v;
  const float p = kf_clamp(median, 0.0f, 1.0f) * 65535.0f;
  const uint i = (uint)p;
  const float next = lut[min(i + 1u, 65535u)];
  const float h = lut[i] + (p - (float)i) * (next - lut[i]);
  return v + (float3)(h, h, h);
}

// The soft shoulder of display codes towards 1 (knee 0.65, width 0.18),
// with near-white highlights pulled to neutral.
inline float3 adx_highlight_safety_tex(float3 v) {
  const float x = fmax(v.x, fmax(v.y, v.z));
  if (!(x > 0.65f)) return v;
  const float dd = x - 0.65f;
  const float t = kf_clamp(dd / 0.18f, 0.0f, 1.0f);
  const float blend = t * t * t * t * (35.0f + t * (-84.0f + t * (70.0f - 20.0f * t)));
  const float shoulder_y = 1.0f - 0.35f * exp(-dd / 0.35f);
  const float y = fmin(1.0f, x * (1.0f - blend) + shoulder_y * blend);
  float3 out = v * (y / x);
  const float w = fmin(v.x, fmin(v.y, v.z));
  if (x > 1.0f && w > 0.78f) {
    const float recovery = 0.96f * kf_smoothstep(0.78f, 1.0f, w) * kf_smoothstep(1.0f, 1.2f, x);
    out = out + ((float3)(y, y, y) - out) * recovery;
  }
  return out;
}

// The source pixel of output pixel gid of the oriented w x h frame.
inline uint2 src_from_oriented_gid(uint gid, uint w, uint h, int flip, int hflip, int rot) {
  const int q = ((rot % 4) + 4) % 4;
  const uint ow = (q == 1 || q == 3) ? h : w;
  const uint ox = gid % ow;
  const uint oy = gid / ow;
  uint x = ox;
  uint y = oy;
  if (q == 1) {
    x = oy;
    y = h - 1u - ox;
  } else if (q == 2) {
    x = w - 1u - ox;
    y = h - 1u - oy;
  } else if (q == 3) {
    x = w - 1u - oy;
    y = ox;
  }
  if (hflip != 0) x = w - 1u - x;
  if (flip != 0) y = h - 1u - y;
  return (uint2)(x, y);
}
