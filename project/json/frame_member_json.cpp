#include "project/json/frame_member_json.h"

#include <cmath>

#include <QtCore/QtGlobal>

#include "project/json/json_values.h"

namespace vell {
namespace {

constexpr const char* kDensityLlfAlgorithm = "v4_strength2";
constexpr const char* kCurveDomainDensity = "density_v1";
constexpr const char* kCurveDomainDisplayLegacy = "display_legacy";
constexpr const char* kPerforationAutomatic = "automatic_v2";
constexpr const char* kPerforationSampled = "sampled";
constexpr std::size_t kMaxFrameCurvePoints = 12;
constexpr qsizetype kMaxEvidenceFocalPoints = 4;

QJsonObject WriteEvidence(const LensCorrectionProfile& p) {
  QJsonObject o;
  o.insert("focal", p.focal);
  o.insert("cameraCrop", p.cameraCrop);
  o.insert("calibrationCrop", p.calibrationCrop);
  o.insert("calibrationAspect", p.calibrationAspect);
  o.insert("model", json::Text(p.model));
  o.insert("interpolation", json::Text(p.interpolation));
  o.insert("source", json::Text(p.source));
  QJsonArray points;
  for (double f : p.focalPoints) points.append(f);
  o.insert("focalPoints", points);
  o.insert("selection", json::Text(p.selection));
  o.insert("profileId", json::Text(p.profileId));
  return o;
}

LensCorrectionProfile ReadEvidence(const QJsonObject& o) {
  LensCorrectionProfile p;
  p.focal = json::NumberOr(o.value("focal"), 0.0);
  p.cameraCrop = json::NumberOr(o.value("cameraCrop"), 0.0);
  p.calibrationCrop = json::NumberOr(o.value("calibrationCrop"), 0.0);
  p.calibrationAspect = json::NumberOr(o.value("calibrationAspect"), 0.0);
  p.model = json::TextOr(o.value("model"));
  p.interpolation = json::TextOr(o.value("interpolation"));
  p.source = json::TextOr(o.value("source"));
  p.selection = json::TextOr(o.value("selection"), "metadata");
  p.profileId = json::TextOr(o.value("profileId"));
  const QJsonArray points = o.value("focalPoints").toArray();
  if (points.size() <= kMaxEvidenceFocalPoints) {
    for (const QJsonValue& f : points) p.focalPoints.push_back(json::NumberOr(f, 0.0));
  }
  return p;
}

// Clamps into [low, high]; NaN passes unchanged.
float Clamp(float v, float low, float high) { return v > high ? high : (v < low ? low : v); }

}  // namespace

bool IsLensCorrectionWritten(const LensCorrectionSettings& s) {
  const bool changesPixels = s.zoom != 1.0f || s.radial[0] != 0.0f || s.radial[1] != 0.0f || s.radial[2] != 0.0f ||
                             s.radial[3] != 0.0f;
  return (s.mode != "off" && changesPixels) || s.sourceUncorrected;
}

QJsonObject WriteLensCorrectionJson(const LensCorrectionSettings& s) {
  QJsonObject o;
  o.insert("version", s.version);
  o.insert("mode", json::Text(s.mode));
  o.insert("sourceUncorrected", s.sourceUncorrected);
  o.insert("autoCrop", s.autoCrop);
  o.insert("manualAmount", json::FloatValue(s.manualAmount));
  o.insert("zoom", json::FloatValue(s.zoom));
  o.insert("profile", json::Text(s.profile));
  o.insert("revision", json::Text(s.revision));
  if (s.evidence && IsValidLensDistortionProfile(*s.evidence)) o.insert("evidence", WriteEvidence(*s.evidence));
  QJsonArray radial;
  for (float k : s.radial) radial.append(json::FloatValue(k));
  o.insert("radial", radial);
  return o;
}

LensCorrectionSettings ReadLensCorrectionJson(const QJsonObject& frame) {
  if (!frame.contains("lensCorrection")) return {};
  const QJsonObject o = frame.value("lensCorrection").toObject();
  LensCorrectionSettings s;
  s.version = json::Int32Or(o.value("version"), -1);
  s.mode = json::TextOr(o.value("mode"));
  s.sourceUncorrected = json::BoolOr(o.value("sourceUncorrected"), false);
  s.autoCrop = json::BoolOr(o.value("autoCrop"), true);
  s.manualAmount = json::FloatOr(o.value("manualAmount"), 0.0f);
  s.zoom = json::FloatOr(o.value("zoom"), 0.0f);
  s.profile = json::TextOr(o.value("profile"));
  s.revision = json::TextOr(o.value("revision"));
  if (o.value("evidence").isObject()) {
    LensCorrectionProfile evidence = ReadEvidence(o.value("evidence").toObject());
    if (s.mode == "profile" && IsValidLensDistortionProfile(evidence)) s.evidence = std::move(evidence);
  }
  const QJsonValue radialValue = o.value("radial");
  if (!radialValue.isArray()) return {};
  const QJsonArray radial = radialValue.toArray();
  if (radial.size() != 4) return {};
  for (std::size_t i = 0; i < 4; ++i) {
    const QJsonValue k = radial[static_cast<qsizetype>(i)];
    if (!k.isDouble()) return {};
    s.radial[i] = static_cast<float>(k.toDouble());
  }
  if (!IsValidLensGeometryRecipe(s)) return {};
  return s;
}

QJsonObject WriteFrameAdjustJson(const FrameAdjust& a) {
  QJsonObject o;
  if (a.exposure != 0.0f) o.insert("exposure", json::FloatValue(a.exposure));
  o.insert("contrast", json::FloatValue(a.contrast));
  o.insert("saturation", json::FloatValue(a.saturation));
  o.insert("toneEqualizerShadows", json::FloatValue(a.toneEqualizerShadows));
  o.insert("toneEqualizerHighlights", json::FloatValue(a.toneEqualizerHighlights));
  o.insert("densityMaster", json::FloatValue(a.densityMaster));
  o.insert("densityGain", json::FloatValue(a.densityGain));
  if (a.densityLlfShadows != 0.0f || a.densityLlfHighlights != 0.0f) {
    o.insert("densityLlfAlgorithm", kDensityLlfAlgorithm);
    o.insert("densityLlfShadows", json::FloatValue(a.densityLlfShadows));
    o.insert("densityLlfHighlights", json::FloatValue(a.densityLlfHighlights));
  }
  o.insert("cmy", QJsonArray{json::FloatValue(a.cmy[0]), json::FloatValue(a.cmy[1]), json::FloatValue(a.cmy[2])});
  o.insert("wbTempK", json::FloatValue(a.wbTempK));
  o.insert("wbTint", json::FloatValue(a.wbTint));
  if (!a.curve.empty()) o.insert("curve", WriteCurvePointsJson(a.curve));
  if (!a.curveR.empty()) o.insert("curveR", WriteCurvePointsJson(a.curveR));
  if (!a.curveG.empty()) o.insert("curveG", WriteCurvePointsJson(a.curveG));
  if (!a.curveB.empty()) o.insert("curveB", WriteCurvePointsJson(a.curveB));
  o.insert("curveDomain", a.curveDomain == 0 ? kCurveDomainDensity : kCurveDomainDisplayLegacy);
  return o;
}

FrameAdjust ReadFrameAdjustJson(const QJsonObject& frame) {
  FrameAdjust a;
  if (!frame.contains("adjust")) return a;
  const QJsonObject o = frame.value("adjust").toObject();
  if (!o.contains("wbTempK") && !o.contains("wbTint")) {
    qWarning("%s", kLegacyAdjustWarning);
    return a;
  }
  const float exposure = json::FloatOr(o.value("exposure"), 0.0f);
  a.exposure = std::isfinite(exposure) ? exposure : 0.0f;
  a.contrast = json::FloatOr(o.value("contrast"), 0.0f);
  a.saturation = json::FloatOr(o.value("saturation"), 0.0f);
  a.toneEqualizerShadows = json::FloatOr(o.value("toneEqualizerShadows"), 0.0f);
  a.toneEqualizerHighlights = json::FloatOr(o.value("toneEqualizerHighlights"), 0.0f);
  a.densityMaster = json::FloatOr(o.value("densityMaster"), 0.0f);
  a.densityGain = json::FloatOr(o.value("densityGain"), 0.0f);
  if (json::TextOr(o.value("densityLlfAlgorithm")) == kDensityLlfAlgorithm) {
    a.densityLlfShadows = json::FloatOr(o.value("densityLlfShadows"), 0.0f);
    a.densityLlfHighlights = json::FloatOr(o.value("densityLlfHighlights"), 0.0f);
  }
  const QJsonValue cmy = o.value("cmy");
  if (cmy.isArray() && cmy.toArray().size() == 3) {
    const QJsonArray values = cmy.toArray();
    for (std::size_t i = 0; i < 3; ++i) a.cmy[i] = json::FloatOr(values[static_cast<qsizetype>(i)], 0.0f);
  }
  a.wbTempK = json::FloatOr(o.value("wbTempK"), 5500.0f);
  a.wbTint = json::FloatOr(o.value("wbTint"), 0.0f);
  ReadCurvePointsJson(o.value("curve").toArray(), &a.curve);
  ReadCurvePointsJson(o.value("curveR").toArray(), &a.curveR);
  ReadCurvePointsJson(o.value("curveG").toArray(), &a.curveG);
  ReadCurvePointsJson(o.value("curveB").toArray(), &a.curveB);
  a.curveDomain = json::TextOr(o.value("curveDomain")) == kCurveDomainDensity ? 0 : 1;
  return a;
}

QJsonArray WriteCurvePointsJson(const AdjustCurve& points) {
  QJsonArray a;
  for (const CurvePoint& p : points) {
    a.append(json::FloatValue(p.x));
    a.append(json::FloatValue(p.y));
  }
  return a;
}

void ReadCurvePointsJson(const QJsonArray& array, AdjustCurve* points) {
  if (!points) return;
  std::size_t formed = 0;
  for (qsizetype i = 0; i + 1 < array.size() && formed < kMaxFrameCurvePoints; i += 2, ++formed) {
    points->push_back({json::FloatOr(array[i], 0.0f), json::FloatOr(array[i + 1], 0.0f)});
  }
}

QJsonObject WritePerforationJson(const PerforationSamples& p) {
  const bool automatic = p.mode == kPerforationModeAutomatic && p.samples.empty();
  const bool sampled = p.mode == kPerforationModeSampled && !p.samples.empty();
  const bool lit = p.illuminate && (automatic || sampled);
  QJsonObject o;
  o.insert("illuminate", lit);
  if (lit) {
    o.insert("mode", automatic ? kPerforationAutomatic : kPerforationSampled);
    if (sampled) {
      QJsonArray samples;
      for (const PerforationSample& s : p.samples) {
        samples.append(QJsonArray{json::FloatValue(s.x), json::FloatValue(s.y), json::FloatValue(s.radius)});
      }
      o.insert("samples", samples);
    }
  }
  return o;
}

PerforationSamples ReadPerforationJson(const QJsonObject& frame) {
  if (!frame.contains("perforation")) return {};
  const QJsonObject o = frame.value("perforation").toObject();
  const bool illuminate = json::BoolOr(o.value("illuminate"), false);
  const std::string mode = json::TextOr(o.value("mode"));
  const QJsonArray entries = o.value("samples").toArray();
  std::vector<PerforationSample> samples;
  for (qsizetype i = 0; i < entries.size() && i < static_cast<qsizetype>(kPerforationMaxSamples); ++i) {
    if (!entries[i].isArray()) continue;
    const QJsonArray triple = entries[i].toArray();
    if (triple.size() != 3) continue;
    samples.push_back({Clamp(json::FloatOr(triple[0], 0.5f), 0.0f, 1.0f),
                       Clamp(json::FloatOr(triple[1], 0.5f), 0.0f, 1.0f),
                       Clamp(json::FloatOr(triple[2], 0.02f), 0.001f, 0.25f)});
  }
  PerforationSamples p;
  if (mode == kPerforationAutomatic && illuminate && !o.contains("samples")) {
    p.illuminate = true;
    p.mode = kPerforationModeAutomatic;
  } else if (mode == kPerforationSampled && illuminate && !samples.empty()) {
    p.illuminate = true;
    p.mode = kPerforationModeSampled;
    p.samples = std::move(samples);
  }
  return p;
}

QJsonArray WriteHealingStrokesJson(const std::vector<HealingStroke>& strokes) {
  QJsonArray a;
  for (const HealingStroke& s : strokes) {
    QJsonArray points;
    for (const CurvePoint& p : s.points) points.append(QJsonArray{json::FloatValue(p.x), json::FloatValue(p.y)});
    QJsonObject o;
    o.insert("points", points);
    o.insert("radius", json::FloatValue(s.radius));
    a.append(o);
  }
  return a;
}

std::vector<HealingStroke> ReadHealingStrokesJson(const QJsonObject& frame) {
  const QJsonArray entries = frame.value("healingStrokes").toArray();
  std::vector<HealingStroke> strokes;
  if (entries.size() > static_cast<qsizetype>(kFrameMaxHealingStrokes)) return strokes;
  for (const QJsonValue& entry : entries) {
    const QJsonObject o = entry.toObject();
    const QJsonArray points = o.value("points").toArray();
    if (points.size() > static_cast<qsizetype>(kHealingStrokeMaxPoints)) continue;
    HealingStroke stroke;
    stroke.radius = json::FloatOr(o.value("radius"), 0.0f);
    bool wellFormed = true;
    for (const QJsonValue& point : points) {
      const QJsonArray pair = point.toArray();
      if (!point.isArray() || pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble()) {
        wellFormed = false;
        break;
      }
      stroke.points.push_back({static_cast<float>(pair[0].toDouble()), static_cast<float>(pair[1].toDouble())});
    }
    if (wellFormed && IsValidHealingStroke(stroke)) strokes.push_back(std::move(stroke));
  }
  return strokes;
}

}  // namespace vell
