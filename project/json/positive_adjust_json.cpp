#include "project/json/positive_adjust_json.h"

#include <QtCore/QJsonArray>

#include "project/json/json_values.h"

namespace vell {
namespace {

constexpr const char* kScalarKeys[] = {"exposureEv", "shadows", "highlights", "contrast",
                                       "temperatureK", "tint", "saturation"};

float* ScalarAt(PositiveAdjust& a, int index) {
  float* fields[] = {&a.exposureEv, &a.shadows, &a.highlights, &a.contrast, &a.temperatureK, &a.tint, &a.saturation};
  return fields[index];
}

}  // namespace

QJsonObject WritePositiveAdjust(const PositiveAdjust& adjust) {
  const float scalars[] = {adjust.exposureEv, adjust.shadows,     adjust.highlights, adjust.contrast,
                           adjust.temperatureK, adjust.tint, adjust.saturation};
  QJsonObject o;
  o.insert("revision", adjust.revision);
  for (int i = 0; i < 7; ++i) o.insert(kScalarKeys[i], json::FloatValue(scalars[i]));
  QJsonArray curves;
  for (const AdjustCurve& curve : adjust.curves) {
    QJsonArray points;
    for (const CurvePoint& p : curve) points.append(QJsonArray{json::FloatValue(p.x), json::FloatValue(p.y)});
    curves.append(points);
  }
  o.insert("curves", curves);
  return o;
}

bool ReadPositiveAdjust(const QJsonValue& value, PositiveAdjust* out) {
  if (!out || !value.isObject()) return false;
  const QJsonObject o = value.toObject();
  if (o.size() != 9 || !o.contains("revision") || !o.contains("curves")) return false;
  for (const char* key : kScalarKeys) {
    if (!o.contains(key)) return false;
  }
  const QJsonValue revision = o.value("revision");
  if (!revision.isDouble() || revision.toDouble() != kPositiveAdjustRevision) return false;

  PositiveAdjust read;
  for (int i = 0; i < 7; ++i) {
    const std::optional<float> v = json::StrictFloat(o.value(kScalarKeys[i]));
    if (!v) return false;
    *ScalarAt(read, i) = *v;
  }
  const QJsonValue curves = o.value("curves");
  if (!curves.isArray() || curves.toArray().size() != 4) return false;
  const QJsonArray curveArray = curves.toArray();
  for (qsizetype c = 0; c < 4; ++c) {
    if (!curveArray[c].isArray()) return false;
    const QJsonArray points = curveArray[c].toArray();
    if (points.size() > static_cast<qsizetype>(kPositiveAdjustMaxCurvePoints)) return false;
    for (const QJsonValue& point : points) {
      if (!point.isArray()) return false;
      const QJsonArray pair = point.toArray();
      if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble()) return false;
      read.curves[static_cast<std::size_t>(c)].push_back(
          {static_cast<float>(pair[0].toDouble()), static_cast<float>(pair[1].toDouble())});
    }
  }
  if (!ValidatePositiveAdjust(read)) return false;
  *out = std::move(read);
  return true;
}

}  // namespace vell
