
// Output regions and orientation. A kernel runs one thread per output pixel;
// `rot` counts quarter turns (any integer, reduced to 0..3), `flip` mirrors
// vertically and `hflip` horizontally after the rotation mapping. Pixel
// centres lie on whole numbers.

inline int roi_quarter_turns(int rot) { return ((rot % 4) + 4) % 4; }

// A tile's global output position: whole-pixel tile offsets added in tile
// mode (source.x > 0).
inline float2 roi_global_output(uint x, uint y, float4 origin, float4 source) {
  if (source.x > 0.0f) {
    x += (uint)origin.x;
    y += (uint)origin.y;
  }
  return (float2)((float)x, (float)y);
}

// An oriented position inside the resident source tile.
inline float2 roi_tile_source(float2 op, float4 origin, float4 source, float4 rotation) {
  if (source.x <= 0.0f) return op;
  const float w = source.x - 1.0f;
  const float h = source.y - 1.0f;
  const int q = roi_quarter_turns((int)rotation.x);
  float x = op.x;
  float y = op.y;
  if (q == 1) {
    x = op.y;
    y = h - op.x;
  } else if (q == 2) {
    x = w - op.x;
    y = h - op.y;
  } else if (q == 3) {
    x = w - op.y;
    y = op.x;
  }
  if (source.w != 0.0f) x = w - x;
  if (source.z != 0.0f) y = h - y;
  return (float2)(x - origin.z, y - origin.w);
}

typedef struct {
  int enabled;
  float ox, oy, sx, sy;
  uint out_w, out_h;
  float m00, m01, m02, m10, m11, m12;
  float tile_origin[4];
  float tile_source[4];
  float tile_rotation[4];
} RoiParamsGPU;

inline float4 roi_float4(__constant const float* v) { return (float4)(v[0], v[1], v[2], v[3]); }

// The oriented frame position of output pixel (px, py) of a region.
inline float2 roi_oriented_xy(__constant const RoiParamsGPU* roi, uint px, uint py) {
  const float2 g = roi_global_output(px, py, roi_float4(roi->tile_origin), roi_float4(roi->tile_source));
  return (float2)(roi->m00 * g.x + roi->m01 * g.y + roi->m02, roi->m10 * g.x + roi->m11 * g.y + roi->m12);
}

// The source position of an oriented position in a w x h frame.
inline float2 src_from_oriented_xy(float ox, float oy, uint w, uint h, int flip, int hflip, int rot) {
  const float wl = (float)w - 1.0f;
  const float hl = (float)h - 1.0f;
  const int q = roi_quarter_turns(rot);
  float x = ox;
  float y = oy;
  if (q == 1) {
    x = oy;
    y = hl - ox;
  } else if (q == 2) {
    x = wl - ox;
    y = hl - oy;
  } else if (q == 3) {
    x = wl - oy;
    y = ox;
  }
  if (hflip != 0) x = wl - x;
  if (flip != 0) y = hl - y;
  return (float2)(x, y);
}

// The same for a float2 (OpenCL C has no overloading).
inline float2 src_from_oriented_xy2(float2 o, uint w, uint h, int flip, int hflip, int rot) {
  return src_from_oriented_xy(o.x, o.y, w, h, flip, hflip, rot);
}

// The source position of region output pixel (px, py).
inline float2 roi_source_xy(__constant const RoiParamsGPU* roi, uint px, uint py, uint w, uint h, int flip,
                            int hflip, int rot) {
  const float2 o = roi_oriented_xy(roi, px, py);
  if (roi->tile_source[0] > 0.0f) {
    return roi_tile_source(o, roi_float4(roi->tile_origin), roi_float4(roi->tile_source),
                           roi_float4(roi->tile_rotation));
  }
  return src_from_oriented_xy2(o, w, h, flip, hflip, rot);
}
