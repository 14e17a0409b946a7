
// Display transfer, OKLab and the display gamut safety: keeps a
// display-encoded colour inside the sRGB gamut while preserving hue. Comes
// after the display safety constants (display_safety_lower_bound).

inline float display_smoothstep(float e0, float e1, float x) {
  const float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

inline float display_srgb_eotf(float v) {
  const float a = fabs(v);
  const float y = a <= 0.04045f ? a / 12.92f : pow((a + 0.055f) / 1.055f, 2.4f);
  return copysign(y, v);
}

inline float display_srgb_oetf(float v) {
  const float a = fabs(v);
  const float y = a <= 0.0031308f ? a * 12.92f : 1.055f * pow(a, 1.0f / 2.4f) - 0.055f;
  return copysign(y, v);
}

inline float display_cbrt_signed(float x) { return copysign(pow(fabs(x), 1.0f / 3.0f), x); }

inline float3 display_linear_srgb_to_oklab(float3 c) {
  const float X = 0.4123908f * c.x + 0.3575843f * c.y + 0.1804808f * c.z;
  const float Y = 0.2126390f * c.x + 0.7151687f * c.y + 0.0721923f * c.z;
  const float Z = 0.0193308f * c.x + 0.1191948f * c.y + 0.9505322f * c.z;
  const float l = display_cbrt_signed(0.818933f * X + 0.3618667f * Y - 0.1288597f * Z);
  const float m = display_cbrt_signed(0.0329845f * X + 0.9293119f * Y + 0.0361456f * Z);
  const float s = display_cbrt_signed(0.0482003f * X + 0.2643663f * Y + 0.6338517f * Z);
  return (float3)(0.2104543f * l + 0.7936178f * m - 0.004072f * s, 1.9779985f * l - 2.4285922f * m + 0.4505937f * s,
                  0.025904f * l + 0.7827718f * m - 0.8086758f * s);
}

inline float3 display_oklab_to_linear_srgb(float3 lab) {
  const float l = lab.x + 0.3963378f * lab.y + 0.2158038f * lab.z;
  const float m = lab.x - 0.1055613f * lab.y - 0.0638542f * lab.z;
  const float s = lab.x - 0.0894842f * lab.y - 1.2914855f * lab.z;
  const float l3 = l * l * l;
  const float m3 = m * m * m;
  const float s3 = s * s * s;
  const float X = 1.227014f * l3 - 0.5578f * m3 + 0.2812561f * s3;
  const float Y = -0.0405802f * l3 + 1.1122569f * m3 - 0.0716767f * s3;
  const float Z = -0.0763813f * l3 - 0.421482f * m3 + 1.5861632f * s3;
  return (float3)(3.2409699f * X - 1.5373832f * Y - 0.4986108f * Z, -0.9692436f * X + 1.8759675f * Y + 0.0415551f * Z,
                  0.0556301f * X - 0.2039770f * Y + 1.0569715f * Z);
}

// The largest in-gamut chroma at lightness L along the unit hue (ca, cb):
// 32 bisection steps below the lower-face bound.
inline float display_max_oklab_chroma_srgb(float L, float ca, float cb) {
  if (!(L > 0.0f) || L >= 1.0f) return 0.0f;
  float lo = 0.0f;
  float hi = display_safety_lower_bound(L, ca, cb);
  for (int it = 0; it < 32; ++it) {
    const float mid = (lo + hi) * 0.5f;
    const float3 rgb = display_oklab_to_linear_srgb((float3)(L, ca * mid, cb * mid));
    if (fmax(rgb.x, fmax(rgb.y, rgb.z)) <= 1.0f) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

inline float3 display_gamut_safety(float3 rgb) {
  const float3 linear_rgb =
      (float3)(display_srgb_eotf(rgb.x), display_srgb_eotf(rgb.y), display_srgb_eotf(rgb.z));
  float3 lab = display_linear_srgb_to_oklab(linear_rgb);
  const float chroma = sqrt(lab.y * lab.y + lab.z * lab.z);
  if (chroma <= 1e-8f) return rgb;
  const float cmax = display_max_oklab_chroma_srgb(lab.x, lab.y / chroma, lab.z / chroma);
  if (cmax <= 1e-8f) {
    lab.y = 0.0f;
    lab.z = 0.0f;
  } else {
    const float d = chroma / cmax;
    if (d > 0.68f) {
      const float x = (d - 0.68f) / (0.76f - 0.68f);
      const float compressed = 0.68f + 0.08f * (1.0f - exp(-x));
      const float k = fmin(compressed / d, 1.0f);
      lab.y *= k;
      lab.z *= k;
    }
    const float c2 = sqrt(lab.y * lab.y + lab.z * lab.z);
    const float d2 = c2 / cmax;
    if (c2 > 0.012f && lab.x > 0.85f && d2 < 0.58f) {
      const float lw = display_smoothstep(0.85f, 0.96f, lab.x);
      const float nw = 1.0f - display_smoothstep(0.22f, 0.58f, d2);
      const float excess = c2 - 0.012f;
      const float removable = excess * excess / (excess + 0.006f);
      const float k = 1.0f - 0.72f * lw * nw * removable / c2;
      lab.y *= k;
      lab.z *= k;
    }
  }
  const float3 out = display_oklab_to_linear_srgb(lab);
  return (float3)(display_srgb_oetf(out.x), display_srgb_oetf(out.y), display_srgb_oetf(out.z));
}
