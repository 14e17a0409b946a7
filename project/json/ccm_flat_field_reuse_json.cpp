#include "project/json/ccm_flat_field_reuse_json.h"

#include "project/json/flat_field_reference_json.h"
#include "project/json/json_values.h"

namespace vell {

QJsonObject WriteCcmFlatFieldReuse(const CcmFlatFieldReuse& r) {
  QJsonObject o;
  o.insert("version", r.version);
  o.insert("profileSha256", json::Text(r.profileSha256));
  o.insert("calibrationField", WriteFlatFieldReference(r.calibrationField));
  o.insert("acceptedField", WriteFlatFieldReference(r.acceptedField));
  return o;
}

std::optional<CcmFlatFieldReuse> ReadCcmFlatFieldReuse(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  if (o.size() != 4) return std::nullopt;
  const QJsonValue version = o.value("version");
  if (!version.isDouble() || version.toDouble() != 1.0) return std::nullopt;
  const QJsonValue hash = o.value("profileSha256");
  if (!hash.isString()) return std::nullopt;
  std::optional<FlatFieldReference> calibration = ReadStrictFlatFieldReference(o.value("calibrationField"));
  std::optional<FlatFieldReference> accepted = ReadStrictFlatFieldReference(o.value("acceptedField"));
  if (!calibration || !accepted) return std::nullopt;
  CcmFlatFieldReuse r;
  r.version = 1;
  r.profileSha256 = hash.toString().toStdString();
  r.calibrationField = std::move(*calibration);
  r.acceptedField = std::move(*accepted);
  if (!IsValidCcmFlatFieldReuse(r)) return std::nullopt;
  return r;
}

}  // namespace vell
