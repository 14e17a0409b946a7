// Authoring of the embedded looks. Every table is computed here from the
// formulas below; none is copied from elsewhere. Numbers are written with
// integer arithmetic so the files are identical on every machine and locale.
//
// Three families:
//  * print looks (input ADX10 printing density): a negative-to-print model.
//    The negative's density above base D = (1023 c - 95) / 500 per channel is
//    mixed by a small dye crosstalk matrix, the print's density follows a
//    logistic characteristic curve of the print exposure, and the display
//    shows the print's transmittance relative to its base, plus a little flare;
//  * display renderings (input a camera log or T-LogE encoding): decode to
//    scene-linear, convert to the display primaries, then a chroma-preserving
//    tone scale on max(R,G,B): a Michaelis-Menten curve (n / (n + s))^c with an
//    optional hyperbolic toe f^2 / (f + t), a path to white that desaturates
//    as the tone approaches peak, and a saturation control around luminance;
//  * display-space trims (input already display-encoded): a sine S-curve on
//    the code values and a saturation control.
#include "look_luts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

#include "colour_math.h"

namespace assetgen {
namespace {

using Render = std::function<Vec3(const Vec3&)>;

// Appends `value` (clamped to [0, 9.99..]) with `decimals` decimals.
void AppendFixed(std::string* out, double value, int decimals) {
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  if (!(value > 0.0)) value = 0.0;
  std::int64_t v = static_cast<std::int64_t>(std::llround(value * static_cast<double>(scale)));
  if (v > 10 * scale - 1) v = 10 * scale - 1;
  out->push_back(static_cast<char>('0' + v / scale));
  out->push_back('.');
  std::string frac(static_cast<std::size_t>(decimals), '0');
  std::int64_t f = v % scale;
  for (int i = decimals - 1; i >= 0; --i) {
    frac[static_cast<std::size_t>(i)] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  out->append(frac);
}

// Like AppendFixed but with trailing zeros dropped ("0.5", "1", "0.123456").
void AppendShort(std::string* out, double value, int decimals) {
  std::string text;
  AppendFixed(&text, value, decimals);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  out->append(text);
}

enum class CubeNumbers { kFixed6, kFixed7, kShort6 };

std::string WriteCube(const std::string& title, const std::string& comment, int n,
                      CubeNumbers numbers, const Render& render) {
  std::string text = "TITLE \"" + title + "\"\n# " + comment + "\n# Authored for Kestrine Ridadidi.\n";
  text += "LUT_3D_SIZE " + std::to_string(n) + "\n";
  text.reserve(text.size() + static_cast<std::size_t>(n) * n * n * 31);
  const double step = 1.0 / (n - 1);
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        const Vec3 out = render({r * step, g * step, b * step});
        for (int c = 0; c < 3; ++c) {
          const double v = Clamp01(out[static_cast<std::size_t>(c)]);
          switch (numbers) {
            case CubeNumbers::kFixed6: AppendFixed(&text, v, 6); break;
            case CubeNumbers::kFixed7: AppendFixed(&text, v, 7); break;
            case CubeNumbers::kShort6: AppendShort(&text, v, 6); break;
          }
          text.push_back(c == 2 ? '\n' : ' ');
        }
      }
    }
  }
  return text;
}

// Appends a signed decimal of any magnitude with `decimals` decimals.
void AppendDecimal(std::string* out, double value, int decimals) {
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::int64_t v = static_cast<std::int64_t>(std::llround(value * static_cast<double>(scale)));
  if (v < 0) {
    out->push_back('-');
    v = -v;
  }
  out->append(std::to_string(v / scale));
  if (decimals == 0) return;
  out->push_back('.');
  std::string frac(static_cast<std::size_t>(decimals), '0');
  std::int64_t f = v % scale;
  for (int i = decimals - 1; i >= 0; --i) {
    frac[static_cast<std::size_t>(i)] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  out->append(frac);
}

std::string WriteSpi1d(double from, double to, int length, const std::function<double(double)>& f,
                       int decimals) {
  std::string text = "Version 1\nFrom ";
  AppendDecimal(&text, from, 2);
  text += " ";
  AppendDecimal(&text, to, 2);
  text += "\nLength " + std::to_string(length) + "\nComponents 1\n{\n";
  for (int i = 0; i < length; ++i) {
    const double x = from + (to - from) * i / (length - 1);
    text += "    ";
    AppendDecimal(&text, f(x), decimals);
    text += "\n";
  }
  text += "}\n";
  return text;
}

double Logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double Logit(double p) { return std::log(p / (1.0 - p)); }

constexpr double kLumaR = 0.2126, kLumaG = 0.7152, kLumaB = 0.0722;

// ---------------------------------------------------------------------------
// Print looks.

// ADX10 code of ACES 0.18 grey and the density it stands for.
constexpr double kAdxGreyCode = 0.434995;
double AdxDensity(double code) { return (code * 1023.0 - 95.0) / 500.0; }

struct PrintStock {
  double gamma;        // print density per unit of negative density at the mid point
  double dMin, dMax;   // print base and maximum density
  double greyDensity;  // print density above base that grey prints to
  Vec3 balance;        // per-channel shift of the print exposure (density units)
  double crosstalk;    // dye crosstalk: negative values raise saturation
  double flare;        // display flare relative to white
};

double PrintTransmittance(const PrintStock& s, double u, double shift) {
  // u: print exposure relative to grey in density units (larger = more light
  // on the print = denser print).
  const double range = s.dMax - s.dMin;
  const double slope = 4.0 * s.gamma / range;
  const double u0 = -Logit(s.greyDensity / range) / slope;
  const double density = range * Logistic(slope * (u + shift - u0));
  return std::pow(10.0, -density);
}

Vec3 PrintRender(const PrintStock& s, const Vec3& code) {
  const double grey = AdxDensity(kAdxGreyCode);
  Vec3 d{};
  for (int c = 0; c < 3; ++c) d[static_cast<std::size_t>(c)] = AdxDensity(code[static_cast<std::size_t>(c)]);
  const double k = s.crosstalk;
  const Vec3 mixed{(1 - 2 * k) * d[0] + k * d[1] + k * d[2], k * d[0] + (1 - 2 * k) * d[1] + k * d[2],
                   k * d[0] + k * d[1] + (1 - 2 * k) * d[2]};
  Vec3 out{};
  for (std::size_t c = 0; c < 3; ++c) {
    // A denser negative passes less light: print exposure falls as D rises.
    const double t = PrintTransmittance(s, grey - mixed[c], s.balance[c]);
    out[c] = (t + s.flare) / (1.0 + s.flare);
  }
  return out;
}

// Warm, contrasty projection print for a Rec.1886 display.
constexpr PrintStock kWarmPrint{2.7, 0.06, 3.6, 0.80, {-0.010, 0.000, 0.025}, -0.05, 0.002};
// Cooler, softer intermediate-style print for a Rec.1886 display.
constexpr PrintStock kCoolPrint{2.45, 0.05, 3.2, 0.78, {0.015, -0.005, -0.010}, -0.04, 0.002};
// Bright, clean lab-scanner rendition for an sRGB display.
constexpr PrintStock kCrystalPrint{2.2, 0.04, 2.8, 0.66, {0.0, 0.0, 0.0}, -0.08, 0.001};
// Neutral black-and-white paper for an sRGB display.
constexpr PrintStock kPaper{2.4, 0.05, 2.2, 0.82, {0.0, 0.0, 0.0}, 0.0, 0.003};

// ---------------------------------------------------------------------------
// Display renderings.

struct Rendering {
  double exposure;
  double contrast;   // c of the tone scale
  double toe;        // t of the toe, 0 for none
  double saturation;
  double pathToWhite;
  Vec3 tint;
};

constexpr double kMidGreyOut = 0.11;

double ToneScale(const Rendering& r, double n) {
  // (n / (n + s))^c with s placing 0.18 at kMidGreyOut.
  const double s = 0.18 / std::pow(kMidGreyOut, 1.0 / r.contrast) - 0.18;
  double f = std::pow(n / (n + s), r.contrast);
  if (r.toe > 0) f = f * f / (f + r.toe) * (1.0 + r.toe);
  return f;
}

Vec3 RenderLinear(const Rendering& r, const Vec3& rgbIn) {
  Vec3 rgb{rgbIn[0] * r.exposure, rgbIn[1] * r.exposure, rgbIn[2] * r.exposure};
  const double n = std::max({rgb[0], rgb[1], rgb[2]});
  if (!(n > 0.0)) return {0.0, 0.0, 0.0};
  const double f = ToneScale(r, n);
  Vec3 ratio{};
  for (std::size_t c = 0; c < 3; ++c) ratio[c] = std::max(rgb[c] / n, 0.0);
  const double white = r.pathToWhite * f * f * f;
  for (std::size_t c = 0; c < 3; ++c) ratio[c] += (1.0 - ratio[c]) * white;
  const double y = kLumaR * ratio[0] + kLumaG * ratio[1] + kLumaB * ratio[2];
  Vec3 out{};
  for (std::size_t c = 0; c < 3; ++c) {
    out[c] = Clamp01(f * (y + r.saturation * (ratio[c] - y)) * r.tint[c]);
  }
  return out;
}

// E-Gamut2 linear to ACES2065-1: the inverse of the configuration's matrix.
Mat3 EGamut2ToAp0() {
  const Mat3 ap0ToE{{{1.25992122474977, -0.180662379244654, -0.0792588455051215},
                     {0.00486107030443775, 0.944082892223335, 0.0510560374722275},
                     {0.121236193720255, 0.0466469429928843, 0.83211686328686}}};
  return Inverse(ap0ToE);
}

double LogC3Decode(double t) {
  // ARRI LogC3 at EI 800 (the camera maker's published curve).
  constexpr double cut = 0.010591, a = 5.555556, b = 0.052272, c = 0.247190, d = 0.385537,
                   e = 5.367655, f = 0.092809;
  return t > e * cut + f ? (std::pow(10.0, (t - d) / c) - b) / a : (t - f) / e;
}

// The log encoding of the zero-toe view: base 2, log slope 0.0552582398463782,
// log offset 0.613191698259124, linear offset 0.001, break 0, linear slope 2.
double ZeroToeLogDecode(double t) {
  constexpr double slope = 0.0552582398463782, offset = 0.613191698259124, linOffset = 0.001;
  const double yBreak = slope * std::log2(linOffset) + offset;
  return t >= yBreak ? std::exp2((t - offset) / slope) - linOffset : (t - yBreak) / 2.0;
}

Render SceneRender(std::function<double(double)> decode, Mat3 toDisplay, Rendering look,
                   double (*encode)(double)) {
  return [decode, toDisplay, look, encode](const Vec3& code) {
    const Vec3 lin{decode(code[0]), decode(code[1]), decode(code[2])};
    const Vec3 out = RenderLinear(look, toDisplay * lin);
    return Vec3{encode(out[0]), encode(out[1]), encode(out[2])};
  };
}

// ---------------------------------------------------------------------------
// Display-space trims.

double SineS(double x, double k) { return x - k * std::sin(2.0 * std::numbers::pi * x) / (2.0 * std::numbers::pi); }

Vec3 DisplayTrim(const Vec3& code, double contrast, double saturation, double lift, Vec3 tint) {
  Vec3 s{SineS(code[0], contrast), SineS(code[1], contrast), SineS(code[2], contrast)};
  const double y = kLumaR * s[0] + kLumaG * s[1] + kLumaB * s[2];
  Vec3 out{};
  for (std::size_t c = 0; c < 3; ++c) {
    out[c] = Clamp01(lift + (1.0 - lift) * (y + saturation * (s[c] - y)) * tint[c]);
  }
  return out;
}

}  // namespace

// T-LogE: code = A log2(x + B) + C above 0, continued linearly below, with 14
// stops over the unit code range and scene grey 0.18 at code 0.45.
namespace {
constexpr double kTLogA = 1.0 / 14.0;
constexpr double kTLogB = 1.0 / 192.0;
double TLogC() { return 0.45 - kTLogA * std::log2(0.18 + kTLogB); }
double TLogZeroCode() { return TLogC() + kTLogA * std::log2(kTLogB); }
double TLogZeroSlope() { return kTLogA / (kTLogB * std::log(2.0)); }
}  // namespace

double TLogEEncode(double x) {
  return x >= 0.0 ? kTLogA * std::log2(x + kTLogB) + TLogC() : TLogZeroCode() + x * TLogZeroSlope();
}

double TLogEDecode(double t) {
  return t >= TLogZeroCode() ? std::exp2((t - TLogC()) / kTLogA) - kTLogB
                             : (t - TLogZeroCode()) / TLogZeroSlope();
}

std::vector<std::pair<std::string, std::string>> AuthorLookLuts() {
  std::vector<std::pair<std::string, std::string>> luts;
  const Mat3 ap0To709 = RgbToRgb(kAp0, kRec709);
  const Mat3 e2ToAp0 = EGamut2ToAp0();
  const Mat3 e2To709 = ap0To709 * e2ToAp0;
  const Mat3 e2ToP3 = RgbToRgb(kAp0, kP3D65) * e2ToAp0;
  const Mat3 awg3To709 = RgbToRgb(kArriWideGamut3, kRec709);
  const Vec3 neutral{1.0, 1.0, 1.0};

  luts.emplace_back("ACES_2_SDR_Zero_Toe_97.cube",
                    WriteCube("SDR Zero Toe", "Log-encoded ACES2065-1 to sRGB display; tone scale without toe.",
                              97, CubeNumbers::kFixed6,
                              SceneRender(ZeroToeLogDecode, ap0To709,
                                          {1.0, 1.15, 0.0, 1.0, 0.6, neutral}, SrgbEncode)));
  luts.emplace_back("ARRI_LogC3-to-Gamma24_Rec709_D65-v1_33.cube",
                    WriteCube("LogC3 to Rec.709", "LogC3 EI800 wide gamut 3 to gamma 2.4 Rec.709.", 33,
                              CubeNumbers::kFixed6,
                              SceneRender(LogC3Decode, awg3To709,
                                          {1.0, 1.1, 0.008, 0.95, 0.5, neutral}, Bt1886Encode)));
  luts.emplace_back("BW_Digital_Paper_v1.spi1d",
                    WriteSpi1d(0.0, 1.0, 1024,
                               [](double code) {
                                 const Vec3 v = PrintRender(kPaper, {code, code, code});
                                 return SrgbEncode(v[0]);
                               },
                               6));
  luts.emplace_back("Frontier Crystal sRGB.cube",
                    WriteCube("Crystal", "ADX10 to sRGB display; bright lab-scanner print.", 33,
                              CubeNumbers::kShort6, [](const Vec3& code) {
                                const Vec3 v = PrintRender(kCrystalPrint, code);
                                return Vec3{SrgbEncode(v[0]), SrgbEncode(v[1]), SrgbEncode(v[2])};
                              }));
  luts.emplace_back("OpenDRT_Film_balanced_95.cube",
                    WriteCube("Film Balanced", "T-LogE E-Gamut2 to sRGB display; no toe.", 95,
                              CubeNumbers::kFixed6,
                              SceneRender(TLogEDecode, e2To709, {1.0, 1.2, 0.0, 1.0, 0.6, neutral},
                                          SrgbEncode)));
  luts.emplace_back("OpenDRT_Film_vivid_95.cube",
                    WriteCube("Film Vivid", "T-LogE E-Gamut2 to sRGB display; no toe, more colour.", 95,
                              CubeNumbers::kFixed6,
                              SceneRender(TLogEDecode, e2To709, {1.0, 1.25, 0.0, 1.25, 0.6, neutral},
                                          SrgbEncode)));
  luts.emplace_back("OpenDRT_v1.0.0_Colorful__filmlight-egamut2-tloge_to_display-p3.cube",
                    WriteCube("Colorful P3", "T-LogE E-Gamut2 to Display P3.", 48, CubeNumbers::kShort6,
                              SceneRender(TLogEDecode, e2ToP3, {1.0, 1.2, 0.01, 1.3, 0.6, neutral},
                                          SrgbEncode)));
  luts.emplace_back("OpenDRT_v1.0.0_Colorful__filmlight-egamut2-tloge_to_rec1886.cube",
                    WriteCube("Colorful", "T-LogE E-Gamut2 to gamma 2.4 Rec.709.", 48, CubeNumbers::kShort6,
                              SceneRender(TLogEDecode, e2To709, {1.0, 1.2, 0.01, 1.3, 0.6, neutral},
                                          Bt1886Encode)));
  luts.emplace_back("OpenDRT_v1.0.0_Default__filmlight-egamut2-tloge_to_rec1886.cube",
                    WriteCube("Default", "T-LogE E-Gamut2 to gamma 2.4 Rec.709.", 48, CubeNumbers::kShort6,
                              SceneRender(TLogEDecode, e2To709, {1.0, 1.2, 0.01, 1.0, 0.6, neutral},
                                          Bt1886Encode)));
  luts.emplace_back("OpenDRT_v1.0.0_Umbra__filmlight-egamut2-tloge_to_rec1886.cube",
                    WriteCube("Umbra", "T-LogE E-Gamut2 to gamma 2.4 Rec.709; darker and golden.", 48,
                              CubeNumbers::kShort6,
                              SceneRender(TLogEDecode, e2To709,
                                          {0.85, 1.3, 0.012, 0.95, 0.5, {1.03, 1.0, 0.90}}, Bt1886Encode)));
  luts.emplace_back("Rec709 Fujifilm 3513DI D65.cube",
                    WriteCube("Cool Print", "ADX10 to gamma 2.4 Rec.709; cooler, softer print.", 33,
                              CubeNumbers::kFixed6, [](const Vec3& code) {
                                const Vec3 v = PrintRender(kCoolPrint, code);
                                return Vec3{Bt1886Encode(v[0]), Bt1886Encode(v[1]), Bt1886Encode(v[2])};
                              }));
  luts.emplace_back("Rec709 Kodak 2383 D65.cube",
                    WriteCube("Warm Print", "ADX10 to gamma 2.4 Rec.709; warm, contrasty print.", 33,
                              CubeNumbers::kFixed6, [](const Vec3& code) {
                                const Vec3 v = PrintRender(kWarmPrint, code);
                                return Vec3{Bt1886Encode(v[0]), Bt1886Encode(v[1]), Bt1886Encode(v[2])};
                              }));
  luts.emplace_back("RO3R_sRGB_Display.cube",
                    WriteCube("RO3R Tail", "sRGB display to sRGB display; soft matte finish.", 33,
                              CubeNumbers::kShort6, [](const Vec3& code) {
                                return DisplayTrim(code, -0.06, 0.95, 0.012, {1.0, 0.995, 0.975});
                              }));
  luts.emplace_back("Kestrine_Standard_SDR_v1.cube",
                    WriteCube("Standard SDR", "sRGB display to sRGB display; gentle contrast and colour.", 65,
                              CubeNumbers::kFixed7, [](const Vec3& code) {
                                return DisplayTrim(code, 0.10, 1.08, 0.0, {1.0, 1.0, 1.0});
                              }));
  luts.emplace_back("oetf_filmlight_tloge_to_linear.spi1d",
                    WriteSpi1d(-0.15, 1.2, 8192, TLogEDecode, 9));
  return luts;
}

}  // namespace assetgen
