
// The density LLF: a Laplacian pyramid over a single-channel density image
// whose levels blend the tone target's detail with the input's by the
// density range feeding each pixel, and the film applies split around it.
//
// Pyramid storage: every level lives in one packed buffer of float4 (x the
// input low-passed to the level, y the tone target low-passed, z and w the
// least and largest input density under the level's footprint) and, from
// level 1 on, in one reconstruction buffer of floats; kernels take each
// level's first element as an offset into its buffer. Two-dimensional
// dispatches are rounded up to whole groups: positions outside the level do
// nothing.

typedef struct {
  uint width;          // the pass's (finer) level
  uint height;
  uint coarse_width;   // the next coarser level; 0 for the prepare pass
  uint coarse_height;
} DensityLlfShape;

typedef struct {
  float low;         // shadow anchor density
  float mid;         // pivot density
  float high;        // highlight anchor density
  float sigma;       // density range that separates smooth areas from edges
  float shadows;     // shadow strength, within +-1.2857143
  float highlights;  // highlight strength, within +-1.2857143
} DensityLlfParameters;

// The reduce and expand kernel taps, weights renormalised over the taps
// that fall inside the level.
constant float kLlfTaps[5] = {0.05f, 0.25f, 0.4f, 0.25f, 0.05f};

// 1 / (1.2857143 - 1) in single precision.
#define LLF_EXTENDED_SLOPE 3.5000002f

inline float llf_steep_ramp(float t) {
  if (t < 0.2f) return 3.125f * t * t;
  if (t > 0.8f) return 1.0f - 3.125f * (1.0f - t) * (1.0f - t);
  return (t - 0.1f) * 1.25f;
}

// One term of the tone target: `ramp` the smooth step's weight of the term,
// `steep` the steeper ramp's.
inline float llf_term(float strength, float span, float ramp, float steep) {
  const float a = fabs(strength);
  if (a <= 1.0f) return 0.25f * span * strength * ramp * (strength * strength + 1.0f);
  const float k = (a - 1.0f) * LLF_EXTENDED_SLOPE;
  const float shape = mix(0.5f * ramp, 0.75f * steep, k);
  return copysign(shape, strength) * span;
}

inline float llf_target(float v, DensityLlfParameters p) {
  const float low_span = p.mid - p.low;
  const float high_span = p.high - p.mid;
  const float ts = clamp((v - p.low) / low_span, 0.0f, 1.0f);
  const float th = clamp((v - p.mid) / high_span, 0.0f, 1.0f);
  const float ws = 1.0f - ts * ts * (3.0f - 2.0f * ts);
  const float wh = th * th * (3.0f - 2.0f * th);
  const float shadow = llf_term(p.shadows, low_span, ws, 1.0f - llf_steep_ramp(ts));
  const float highlight = llf_term(p.highlights, high_span, wh, llf_steep_ramp(th));
  return v + shadow + highlight;
}

__kernel void density_llf_prepare(__global const float* input, __global float4* packed, ulong packed_at,
                                  DensityLlfShape d, DensityLlfParameters p) {
  const uint x = (uint)get_global_id(0);
  const uint y = (uint)get_global_id(1);
  if (x >= d.width || y >= d.height) return;
  const uint i = y * d.width + x;
  const float v = input[i];
  packed[packed_at + i] = (float4)(v, llf_target(v, p), v, v);
}

__kernel void density_llf_reduce(__global float4* packed, ulong fine_at, ulong coarse_at, DensityLlfShape d) {
  const uint cx = (uint)get_global_id(0);
  const uint cy = (uint)get_global_id(1);
  if (cx >= d.coarse_width || cy >= d.coarse_height) return;
  float2 sum = (float2)(0.0f, 0.0f);
  float weight = 0.0f;
  float lo = INFINITY;
  float hi = -INFINITY;
  for (int dy = -2; dy <= 2; ++dy) {
    const int fy = 2 * (int)cy + dy;
    if (fy < 0 || fy >= (int)d.height) continue;
    for (int dx = -2; dx <= 2; ++dx) {
      const int fx = 2 * (int)cx + dx;
      if (fx < 0 || fx >= (int)d.width) continue;
      const float4 f = packed[fine_at + (uint)fy * d.width + (uint)fx];
      const float w = kLlfTaps[dy + 2] * kLlfTaps[dx + 2];
      sum += w * f.xy;
      weight += w;
      lo = fmin(lo, f.z);
      hi = fmax(hi, f.w);
    }
  }
  const float2 mean = sum / weight;
  packed[coarse_at + cy * d.coarse_width + cx] = (float4)(mean.x, mean.y, lo, hi);
}

__kernel void density_llf_seed(__global const float4* packed, ulong top_at, __global float* output,
                               ulong output_at) {
  if (get_global_id(0) != 0 || get_global_id(1) != 0) return;
  output[output_at] = packed[top_at].y;
}

// One finer level of the reconstruction: the coarser reconstruction
// expanded, plus the level's detail, the input's where the density range
// under the footprint is small against sigma and the target's where it is
// large.
__kernel void density_llf_collapse(__global const float4* packed, ulong fine_at, ulong coarse_at,
                                   __global const float* coarse_recon, ulong coarse_recon_at, __global float* output,
                                   ulong output_at, DensityLlfShape d, DensityLlfParameters p) {
  const uint x = (uint)get_global_id(0);
  const uint y = (uint)get_global_id(1);
  if (x >= d.width || y >= d.height) return;
  const float4 f = packed[fine_at + y * d.width + x];
  float mn = f.z;
  float mx = f.w;
  float3 sum = (float3)(0.0f, 0.0f, 0.0f);
  float weight = 0.0f;
  for (int dy = -2; dy <= 2; ++dy) {
    const int sy = (int)y + dy;
    if (sy < 0 || sy >= (int)d.height || (sy & 1) != 0) continue;
    for (int dx = -2; dx <= 2; ++dx) {
      const int sx = (int)x + dx;
      if (sx < 0 || sx >= (int)d.width || (sx & 1) != 0) continue;
      const uint c = (uint)(sy / 2) * d.coarse_width + (uint)(sx / 2);
      const float4 coarse = packed[coarse_at + c];
      const float r = coarse_recon[coarse_recon_at + c];
      const float w = kLlfTaps[dy + 2] * kLlfTaps[dx + 2];
      sum += w * (float3)(coarse.x, coarse.y, r);
      weight += w;
      mn = fmin(mn, coarse.z);
      mx = fmax(mx, coarse.w);
    }
  }
  const float3 up = sum / weight;
  const float toned_detail = f.y - up.y;
  const float input_detail = f.x - up.x;
  const float t = clamp(2.0f * (mx - mn) / p.sigma - 1.0f, 0.0f, 1.0f);
  const float keep = (1.0f - t) * (1.0f - t) * (1.0f + 2.0f * t);
  output[output_at + y * d.width + x] = up.z + toned_detail + keep * (input_detail - toned_detail);
}

// The film applies split around the LLF: `_prepare` writes each pixel's
// calibrated densities and their mean (the LLF's input); `_finish` adds the
// density change (the filtered mean minus the mean or, with an external
// delta, the delta itself) to all three channels and completes the apply.
// Neither writes the display's highlight safety.

inline float llf_density_change(__global const float* mean, __global const float* delta, int external_delta,
                                uint i) {
  return external_delta != 0 ? delta[i] : delta[i] - mean[i];
}

// Also raises `non_finite` (one int, 0 before the pass) for a calibrated
// density that is not finite: the LLF refuses such an image.
inline void llf_store_calibrated(float3 c, uint i, __global float* calibrated, __global float* mean,
                                 __global int* non_finite) {
  vstore3(c, i, calibrated);
  mean[i] = (c.x + c.y + c.z) * 0.33333334f;
  if (!isfinite(c.x) || !isfinite(c.y) || !isfinite(c.z)) non_finite[0] = 1;
}

__kernel void density_llf_roll_prepare(__global const float* in, __global float* calibrated,
                                       __constant RollParamsGPU* p, __global float* mean, uint n,
                                       __global int* non_finite) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  const float3 t = vload3(i, in);
  llf_store_calibrated(roll_calibrated(t.x, t.y, t.z, p, 0.0f), i, calibrated, mean, non_finite);
}

__kernel void density_llf_roll_finish(__global const float* calibrated, __global float* out,
                                      __constant RollParamsGPU* p, __global const float* mean,
                                      __global const float* delta, int external_delta, uint n,
                                      __global const float* curves, uint dr_at, uint xr_at, uint dg_at, uint xg_at,
                                      uint db_at, uint xb_at, __global const float* neutral_lut) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  const float change = llf_density_change(mean, delta, external_delta, i);
  const float3 c = vload3(i, calibrated) + (float3)(change, change, change);
  const float3 q = roll_pre_ae_from(c, p, curves + dr_at, curves + xr_at, curves + dg_at, curves + xg_at,
                                    curves + db_at, curves + xb_at);
  vstore3(roll_finish(q, p, neutral_lut, true), i, out);
}

__kernel void density_llf_per_frame_prepare(__global const float* in, __global float* calibrated,
                                            __constant PerFrameParamsGPU* p, __global float* mean, uint n,
                                            __global int* non_finite) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  llf_store_calibrated(per_frame_density_axis(vload3(i, in), p), i, calibrated, mean, non_finite);
}

__kernel void density_llf_per_frame_finish(__global const float* calibrated, __global float* out,
                                           __constant PerFrameParamsGPU* p, __global const float* mean,
                                           __global const float* delta, int external_delta, uint n,
                                           __global const float* curves, uint xs_at, uint kr_at, uint kb_at,
                                           uint pull_at, __global const float* neutral_lut,
                                           __global const float* in) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  const float change = llf_density_change(mean, delta, external_delta, i);
  const float3 c = vload3(i, calibrated) + (float3)(change, change, change);
  const float3 q = per_frame_pre_ae_from(c, p, curves + xs_at, curves + kr_at, curves + kb_at);
  vstore3(per_frame_finish(q, vload3(i, in), p, curves + pull_at, neutral_lut, true), i, out);
}

__kernel void density_llf_bw_prepare(__global const float* in, __global float* calibrated,
                                     __constant BwParamsGPU* p, __global float* mean, uint n,
                                     __global int* non_finite, __global const float* curve) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  llf_store_calibrated(bw_calibrated(in[3 * i], p, curve), i, calibrated, mean, non_finite);
}

__kernel void density_llf_bw_finish(__global const float* calibrated, __global float* out,
                                    __constant BwParamsGPU* p, __global const float* mean,
                                    __global const float* delta, int external_delta, uint n) {
  const uint i = (uint)get_global_id(0);
  if (i >= n) return;
  const float change = llf_density_change(mean, delta, external_delta, i);
  const float3 v = vload3(i, calibrated) + (float3)(change, change, change);
  vstore3((float3)(bw_code(p, v.x, p->density_off0), bw_code(p, v.y, p->density_off1),
                   bw_code(p, v.z, p->density_off2)),
          i, out);
}
