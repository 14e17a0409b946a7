
// Sizes and field offsets of the parameter blocks as this device's
// compiler lays them out; the host compares them with its own.
// `base` is any buffer: only addresses are taken, nothing is read.
#define KP_OFFSET(type, field) ((uint)((__global const char*)&((__global const type*)base)->field - base))

__kernel void layout_probe(__global uint* out, __global const char* base) {
  if (get_global_id(0) != 0) return;
  uint i = 0;
  out[i++] = (uint)sizeof(RoiParamsGPU);
  out[i++] = KP_OFFSET(RoiParamsGPU, out_w);
  out[i++] = KP_OFFSET(RoiParamsGPU, m00);
  out[i++] = KP_OFFSET(RoiParamsGPU, tile_origin);
  out[i++] = KP_OFFSET(RoiParamsGPU, tile_source);
  out[i++] = KP_OFFSET(RoiParamsGPU, tile_rotation);
  out[i++] = (uint)sizeof(PerFrameParamsGPU);
  out[i++] = KP_OFFSET(PerFrameParamsGPU, anchor);
  out[i++] = KP_OFFSET(PerFrameParamsGPU, neutral_inverse_enabled);
  out[i++] = KP_OFFSET(PerFrameParamsGPU, bins);
  out[i++] = KP_OFFSET(PerFrameParamsGPU, density_curve_enabled);
  out[i++] = KP_OFFSET(PerFrameParamsGPU, density_curve_lut);
  out[i++] = KP_OFFSET(PerFrameParamsGPU, gray_axis);
  out[i++] = (uint)sizeof(RollParamsGPU);
  out[i++] = KP_OFFSET(RollParamsGPU, x_lo);
  out[i++] = KP_OFFSET(RollParamsGPU, neutral_inverse_enabled);
  out[i++] = KP_OFFSET(RollParamsGPU, n);
  out[i++] = KP_OFFSET(RollParamsGPU, slo0);
  out[i++] = KP_OFFSET(RollParamsGPU, density_curve_enabled);
  out[i++] = KP_OFFSET(RollParamsGPU, density_curve_lut);
  out[i++] = (uint)sizeof(BwParamsGPU);
  out[i++] = KP_OFFSET(BwParamsGPU, density_curve_enabled);
  out[i++] = KP_OFFSET(BwParamsGPU, film_curve_lut_n);
  out[i++] = KP_OFFSET(BwParamsGPU, film_curve_join_at);
  out[i++] = KP_OFFSET(BwParamsGPU, density_curve_lut);
  out[i++] = 0xFFFFFFFFu;
}
