#include "engine/film/density/film_curve_tables.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vell {
namespace {

// Neutral characteristic curve: density above the black code and the
// relative log exposure of the stock at that density.
constexpr std::array<float, 61> kNeutralX{
    0.0f, 0.00044265701f, 0.001281374f, 0.004356673f, 0.0065932539f, 0.010227698f, 0.017007334f, 0.027002053f,
    0.04063122f, 0.05460985f, 0.07096485f, 0.087669313f, 0.10675014f, 0.12911595f, 0.15497641f, 0.18433154f,
    0.21760067f, 0.25653118f, 0.29818749f, 0.34117177f, 0.38366681f, 0.42672098f, 0.46914613f, 0.51178098f,
    0.55376345f, 0.59621191f, 0.63968545f, 0.68127185f, 0.72397655f, 0.76675117f, 0.80917633f, 0.85104233f,
    0.89430618f, 0.9368012f, 0.97908658f, 1.021302f, 1.0640068f, 1.1066415f, 1.1495047f, 1.1918414f, 1.2347558f,
    1.2773206f, 1.3198156f, 1.3621709f, 1.4031284f, 1.4428276f, 1.4821775f, 1.5199897f, 1.5572428f, 1.5940065f,
    1.6303509f, 1.6651578f, 1.6989861f, 1.7312068f, 1.7608415f, 1.7863525f, 1.8099763f, 1.8337051f, 1.8518424f,
    1.8714124f, 1.8851348f,
};
constexpr std::array<float, 61> kNeutralY{
    -7.831521f, -7.5679679f, -7.3044147f, -7.0408611f, -6.777308f, -6.5137544f, -6.2502012f, -5.9866481f,
    -5.7230945f, -5.4595413f, -5.1959882f, -4.9324346f, -4.6688814f, -4.4053278f, -4.1417747f, -3.8782213f,
    -3.6146679f, -3.3511145f, -3.0875614f, -2.824008f, -2.5604546f, -2.2969012f, -2.0333478f, -1.7697946f,
    -1.5062413f, -1.2426879f, -0.9755851f, -0.7155813f, -0.45202795f, -0.18847463f, 0.075078711f, 0.33863205f,
    0.60218537f, 0.86573869f, 1.129292f, 1.3928454f, 1.6563987f, 1.919952f, 2.1851027f, 2.4470587f, 2.7106121f,
    2.9741654f, 3.2377188f, 3.501272f, 3.7648253f, 4.0283785f, 4.2919321f, 4.5554852f, 4.8190389f, 5.082592f,
    5.3461452f, 5.6096988f, 5.8732519f, 6.1368055f, 6.4003587f, 6.6639118f, 6.9274654f, 7.2043295f, 7.4545722f,
    7.7181253f, 7.9098005f,
};

// Black-and-white characteristic curve: net density and log exposure.
constexpr std::array<float, 104> kBlackWhiteX{
    0.0f, 0.001675274f, 0.0036289601f, 0.0059138602f, 0.0070966319f, 0.0088707898f, 0.010886879f, 0.01249975f,
    0.015187868f, 0.018548016f, 0.02231138f, 0.027822023f, 0.034004696f, 0.041800238f, 0.051746275f, 0.063305184f,
    0.077014588f, 0.093546517f, 0.11354612f, 0.13413709f, 0.15725492f, 0.18440491f, 0.21195813f, 0.2409898f,
    0.27096233f, 0.30133805f, 0.33265463f, 0.36518085f, 0.3977071f, 0.43023333f, 0.46275955f, 0.49543363f,
    0.527812f, 0.55900764f, 0.59132028f, 0.62243378f, 0.65496004f, 0.68748623f, 0.72001249f, 0.75253868f,
    0.78565633f, 0.81644124f, 0.84716046f, 0.87804395f, 0.9105866f, 0.94459128f, 0.979056f, 1.0119455f, 1.0434678f,
    1.0754793f, 1.108356f, 1.1410464f, 1.1744926f, 1.2083987f, 1.2402978f, 1.2747056f, 1.3079685f, 1.3403518f,
    1.3722844f, 1.4053056f, 1.4410106f, 1.4737339f, 1.5058167f, 1.5415462f, 1.5752373f, 1.6083012f, 1.6420819f,
    1.6748052f, 1.7064174f, 1.7392071f, 1.7735009f, 1.8037274f, 1.8382249f, 1.8709154f, 1.9032773f, 1.9351465f,
    1.9670156f, 1.9993776f, 2.0309181f, 2.0627689f, 2.0935066f, 2.1247022f, 2.1578197f, 2.1906416f, 2.2230201f,
    2.254807f, 2.2858548f, 2.3197117f, 2.3519423f, 2.3847642f, 2.4168468f, 2.4498165f, 2.481308f, 2.514869f,
    2.5460646f, 2.5799215f, 2.6124477f, 2.644974f, 2.6772046f, 2.7100265f, 2.7424183f, 2.7734444f, 2.8046482f,
    2.8247552f,
};
constexpr std::array<float, 104> kBlackWhiteY{
    -3.4823952f, -3.4417372f, -3.4010794f, -3.3589432f, -3.3212423f, -3.2791061f, -3.2384484f, -3.1977906f,
    -3.1571329f, -3.1164749f, -3.0758171f, -3.0351593f, -2.9945016f, -2.9538438f, -2.9131861f, -2.8725283f,
    -2.8318706f, -2.7912126f, -2.7498157f, -2.709897f, -2.6692393f, -2.6285815f, -2.5879238f, -2.547266f,
    -2.5066082f, -2.4659503f, -2.4252925f, -2.3846347f, -2.343977f, -2.3033192f, -2.2626615f, -2.2238517f,
    -2.1850419f, -2.1462324f, -2.1092706f, -2.070461f, -2.0298033f, -1.9891454f, -1.9484876f, -1.9078298f,
    -1.8690201f, -1.8339065f, -1.8006411f, -1.7673756f, -1.7322621f, -1.6953005f, -1.6583388f, -1.6232253f,
    -1.5899599f, -1.5566944f, -1.5234289f, -1.4901634f, -1.4550499f, -1.4236325f, -1.389359f, -1.3560935f,
    -1.3234665f, -1.2914947f, -1.2606653f, -1.229584f, -1.1953945f, -1.1652708f, -1.1334838f, -1.0999103f,
    -1.0671208f, -1.0368795f, -1.003502f, -0.97233105f, -0.94212335f, -0.91060513f, -0.87660044f, -0.84703118f,
    -0.8137657f, -0.78050023f, -0.74723476f, -0.71396929f, -0.68070382f, -0.64743835f, -0.61417288f, -0.58008605f,
    -0.54846334f, -0.51252842f, -0.4755668f, -0.43860519f, -0.40164354f, -0.36468193f, -0.32772031f, -0.2889106f,
    -0.25010088f, -0.21129118f, -0.17248148f, -0.13367176f, -0.094862059f, -0.056052353f, -0.017242644f,
    0.021567063f, 0.060376771f, 0.09918648f, 0.13799618f, 0.1768059f, 0.21746369f, 0.25627339f, 0.29508311f,
    0.3246524f,
};

constexpr float kNeutralTopY = 7.9098005f;
constexpr float kTargetTopDensity = 1.3298248f;  // 0.7 + 0.6298248
constexpr float kBlackWhiteFootY = -3.4823952f;
constexpr float kBlackWhiteLastX = 2.8247552f;
constexpr float kBlackWhiteLastY = 0.3246524f;
constexpr float kBlackWhiteTailSlope = 1.470595f;

// Linear lookup between the knot below and the first knot above v.
float NeutralCurveY(float v) {
  const auto upper = std::upper_bound(kNeutralX.begin(), kNeutralX.end(), v);
  if (upper == kNeutralX.end()) return kNeutralTopY;
  if (upper == kNeutralX.begin()) return kNeutralY.front();
  const auto i = static_cast<std::size_t>(upper - kNeutralX.begin());
  const float span = kNeutralX[i] - kNeutralX[i - 1];
  const float t = span == 0.0f ? 0.0f : (v - kNeutralX[i - 1]) / span;
  return kNeutralY[i - 1] + t * (kNeutralY[i] - kNeutralY[i - 1]);
}

// The neutral offset at code k (from code 135 on).
float MappedOffset(float k) {
  const float d = (k - 95.0f) * 0.002f;
  if (d <= 0.0f || d >= kTargetTopDensity) return 0.0f;
  const float y = NeutralCurveY(d);
  const float target = y <= -0.6f ? 0.7f * std::clamp((y + 6.8f) / 6.2000003f, 0.0f, 1.0f)
                                   : 0.7f + 0.6298248f * std::clamp((y + 0.6f) / 3.9f, 0.0f, 1.0f);
  return (target - d) / 2.046f;
}

struct NeutralBlend {
  float y1;  // mapped code at 135
  float m1;  // its slope
};

const NeutralBlend& Blend() {
  static const NeutralBlend blend{135.0f + 1023.0f * MappedOffset(135.0f),
                                  1.0f + 2046.0f * (MappedOffset(135.25f) - MappedOffset(134.75f))};
  return blend;
}

// Log exposure of the black-and-white curve at net density v (the straight
// line beyond the last knot; the foot where v is not positive).
float BlackWhiteCurveY(float v) {
  if (!(v > 0.0f) || !std::isfinite(v)) return kBlackWhiteFootY;
  if (v >= kBlackWhiteLastX) return kBlackWhiteLastY + kBlackWhiteTailSlope * (v - kBlackWhiteLastX);
  const auto upper = std::upper_bound(kBlackWhiteX.begin(), kBlackWhiteX.end(), v);
  const auto i = static_cast<std::size_t>(upper - kBlackWhiteX.begin());
  const float span = kBlackWhiteX[i] - kBlackWhiteX[i - 1];
  const float t = span == 0.0f ? 0.0f : (v - kBlackWhiteX[i - 1]) / span;
  return std::lerp(kBlackWhiteY[i - 1], kBlackWhiteY[i], t);
}

const std::vector<float>& NeutralInverseLut() {
  static const std::vector<float> lut = [] {
    std::vector<float> table(kFilmCurveLutCount);
    for (std::size_t i = 0; i < table.size(); ++i) {
      table[i] = NeutralInverseBlackPointOffset(static_cast<float>(i) / 65535.0f);
    }
    return table;
  }();
  return lut;
}

}  // namespace

const FilmCurveModel& NeutralInverseModelId(int modelId) {
  static const FilmCurveModel off{};
  if (modelId != kNeutralInverseModel) return off;
  static const FilmCurveModel neutral{1, kNeutralInverseModelName, 46, NeutralInverseLut().data(),
                                      NeutralInverseLut().size()};
  return neutral;
}

float NeutralInverseBlackPointOffset(float x) {
  if (!std::isfinite(x)) return 0.0f;
  const float k = 1023.0f * x;
  if (k <= 101.0f) return 0.0f;
  if (k >= 135.0f) return MappedOffset(k);
  const NeutralBlend& blend = Blend();
  const float e = (k - 101.0f) / 34.0f;
  const float h = 101.0f + e * e * (3.0f - 2.0f * e) * (blend.y1 - 101.0f) +
                  34.0f * (e * (1.0f - e) * (1.0f - e) - blend.m1 * e * e * (1.0f - e));
  return (h - k) / 1023.0f;
}

std::array<float, 3> ApplyNeutralInverseToPixel(int modelId, float r, float g, float b) {
  const FilmCurveModel& model = NeutralInverseModelId(modelId);
  const float median = std::max(std::min(r, g), std::min(std::max(r, g), b));
  if (model.lut == nullptr || model.lutCount == 0 || !std::isfinite(median)) return {r, g, b};
  const float p = std::clamp(median, 0.0f, 1.0f) * static_cast<float>(model.lutCount - 1);
  const auto i = static_cast<std::size_t>(p);
  const float next = model.lut[std::min(i + 1, model.lutCount - 1)];
  const float h = model.lut[i] + (p - static_cast<float>(i)) * (next - model.lut[i]);
  return {r + h, g + h, b + h};
}

BlackWhiteCurveKnots BlackWhiteCurveKnotTable() {
  return {kBlackWhiteX.data(), kBlackWhiteY.data(), kBlackWhiteX.size(), kBlackWhiteLastX, kBlackWhiteTailSlope};
}

const std::vector<float>& BlackWhiteCurveLut() {
  static const std::vector<float> lut = [] {
    std::vector<float> table(kFilmCurveLutCount);
    for (std::size_t i = 0; i < table.size(); ++i) {
      const float u = static_cast<float>(i) / 65535.0f;
      table[i] = BlackWhiteCurveY(kBlackWhiteLastX * u * u);
    }
    return table;
  }();
  return lut;
}

namespace {

// One ratio against a reference whose checks and curve height (yb, with
// the film curve) are already known.
float RatioAgainst(bool filmCurve, float a, float b, bool referenceOk, float yb) {
  if (!std::isfinite(a) || !referenceOk) return 0.0f;
  const float d = a / b;
  if (!filmCurve) return d;
  constexpr float kPlainUpTo = 0.010169491f;
  constexpr float kCurveFrom = 0.06779661f;
  if (d <= kPlainUpTo) return std::max(d, 0.0f);
  if (!(yb > 0.0f) || !std::isfinite(yb)) return d;
  const float r = (BlackWhiteCurveY(a) - kBlackWhiteFootY) / yb;
  if (d >= kCurveFrom) return r;
  const float f = (d - kPlainUpTo) / 0.05762712f;
  const float s = f * f * (3.0f - 2.0f * f);
  return std::lerp(d, r, s);
}

}  // namespace

float BlackWhiteDensityRatio(bool filmCurve, float a, float b) {
  float ratio = 0.0f;
  BlackWhiteDensityRatios(filmCurve, &a, &ratio, 1, b);
  return ratio;
}

void BlackWhiteDensityRatios(bool filmCurve, const float* a, float* out, int count, float b) {
  const bool referenceOk = b > 0.0f && std::isfinite(b);
  const float yb = filmCurve && referenceOk ? BlackWhiteCurveY(b) - kBlackWhiteFootY : 0.0f;
  for (int i = 0; i < count; ++i) out[i] = RatioAgainst(filmCurve, a[i], b, referenceOk, yb);
}

}  // namespace vell
