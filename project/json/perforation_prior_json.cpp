#include "project/json/perforation_prior_json.h"

#include <QtCore/QJsonArray>

#include "project/json/json_values.h"

namespace vell {
namespace {

struct RangeMember {
  const char* key;
  PerforationFloatRange PerforationPrior::*field;
};

constexpr RangeMember kRanges[] = {
    {"edgeBand", &PerforationPrior::edgeBand},       {"blueTransmittance", &PerforationPrior::blueTransmittance},
    {"areaRatio", &PerforationPrior::areaRatio},     {"widthRatio", &PerforationPrior::widthRatio},
    {"heightRatio", &PerforationPrior::heightRatio}, {"fillRatio", &PerforationPrior::fillRatio},
    {"spacingRatio", &PerforationPrior::spacingRatio},
};

bool ReadPair(const QJsonValue& value, QJsonValue* first, QJsonValue* second) {
  if (!value.isArray()) return false;
  const QJsonArray a = value.toArray();
  if (a.size() != 2) return false;
  *first = a[0];
  *second = a[1];
  return true;
}

}  // namespace

std::optional<QJsonObject> WritePerforationPrior(const PerforationPrior& p) {
  if (!IsValidPerforationPrior(p, kPerforationPriorDetectorVersion, kPerforationPriorPolicyVersion)) {
    return std::nullopt;
  }
  QJsonObject o;
  o.insert("schemaVersion", p.schemaVersion);
  o.insert("detectorVersion", p.detectorVersion);
  o.insert("policyVersion", p.policyVersion);
  o.insert("horizontalRows", p.horizontalRows);
  o.insert("activeEdges", static_cast<int>(p.activeEdges));
  for (const RangeMember& r : kRanges) {
    const PerforationFloatRange& range = p.*(r.field);
    o.insert(r.key, QJsonArray{json::FloatValue(range.min), json::FloatValue(range.max)});
  }
  o.insert("rowCount", QJsonArray{p.rowCount.min, p.rowCount.max});
  o.insert("digest", json::Text(p.digest));
  return o;
}

std::optional<PerforationPrior> ReadPerforationPrior(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  PerforationPrior p;
  for (auto [key, field] : {std::pair{"schemaVersion", &PerforationPrior::schemaVersion},
                            std::pair{"detectorVersion", &PerforationPrior::detectorVersion},
                            std::pair{"policyVersion", &PerforationPrior::policyVersion}}) {
    const std::optional<std::int32_t> v = json::StrictInt32(o.value(key));
    if (!v) return std::nullopt;
    p.*field = *v;
  }
  if (!o.value("horizontalRows").isBool()) return std::nullopt;
  p.horizontalRows = o.value("horizontalRows").toBool();
  const std::optional<std::int32_t> edges = json::StrictInt32(o.value("activeEdges"));
  if (!edges || *edges < 0 || *edges > 255) return std::nullopt;
  p.activeEdges = static_cast<std::uint8_t>(*edges);
  for (const RangeMember& r : kRanges) {
    QJsonValue low, high;
    if (!ReadPair(o.value(r.key), &low, &high)) return std::nullopt;
    const std::optional<float> min = json::StrictFloat(low), max = json::StrictFloat(high);
    if (!min || !max) return std::nullopt;
    p.*(r.field) = {*min, *max};
  }
  QJsonValue low, high;
  if (!ReadPair(o.value("rowCount"), &low, &high)) return std::nullopt;
  const std::optional<std::int32_t> minCount = json::StrictInt32(low), maxCount = json::StrictInt32(high);
  if (!minCount || !maxCount) return std::nullopt;
  p.rowCount = {*minCount, *maxCount};
  if (!o.value("digest").isString()) return std::nullopt;
  p.digest = o.value("digest").toString().toStdString();
  if (!IsValidPerforationPrior(p, kPerforationPriorDetectorVersion, kPerforationPriorPolicyVersion)) {
    return std::nullopt;
  }
  return p;
}

}  // namespace vell
