#include "project/json/density_anchor_json.h"

#include <cmath>

#include <QtCore/QJsonArray>

#include "project/json/json_values.h"

namespace vell {
namespace {

template <std::size_t N>
QJsonArray NumberArray(const std::array<double, N>& values) {
  QJsonArray a;
  for (double v : values) a.append(v);
  return a;
}

// Stores every finite number entry; true only for an array of exactly N
// finite numbers.
template <std::size_t N>
bool ReadNumberArray(const QJsonValue& value, std::array<double, N>& out) {
  if (!value.isArray()) return false;
  const QJsonArray a = value.toArray();
  bool ok = a.size() == static_cast<qsizetype>(N);
  for (qsizetype i = 0; i < a.size() && i < static_cast<qsizetype>(N); ++i) {
    if (a[i].isDouble() && std::isfinite(a[i].toDouble())) {
      out[static_cast<std::size_t>(i)] = a[i].toDouble();
    } else {
      ok = false;
    }
  }
  return ok;
}

}  // namespace

QJsonObject WriteDensityAnchor(const DensityAnchor& a) {
  const bool complete = IsValidDensityAnchor(a) && !a.sourcePath.empty() && !a.inputIdentity.empty();
  QJsonObject o;
  o.insert("version", complete ? a.version : 0);
  o.insert("sourcePath", json::Text(a.sourcePath));
  o.insert("inputIdentity", json::Text(a.inputIdentity));
  o.insert("transmittance", NumberArray(a.transmittance));
  o.insert("rawDensity", NumberArray(a.rawDensity));
  o.insert("roi", NumberArray(a.roi));
  o.insert("validPixels", a.validPixels);
  return o;
}

DensityAnchor ReadDensityAnchor(const QJsonValue& value) {
  DensityAnchor a;
  if (!value.isObject()) return a;
  const QJsonObject o = value.toObject();
  a.sourcePath = json::TextOr(o.value("sourcePath"));
  a.inputIdentity = json::TextOr(o.value("inputIdentity"));

  const QJsonValue version = o.value("version");
  bool acceptable = version.isDouble() &&
                    (version.toDouble() == 1.0 || version.toDouble() == 2.0 || version.toDouble() == 3.0);
  acceptable = o.value("sourcePath").isString() && !a.sourcePath.empty() && acceptable;
  acceptable = o.value("inputIdentity").isString() && !a.inputIdentity.empty() && acceptable;
  acceptable = ReadNumberArray(o.value("transmittance"), a.transmittance) && acceptable;
  acceptable = ReadNumberArray(o.value("rawDensity"), a.rawDensity) && acceptable;
  acceptable = ReadNumberArray(o.value("roi"), a.roi) && acceptable;
  const QJsonValue pixels = o.value("validPixels");
  if (const std::optional<std::int32_t> n = json::StrictInt32(pixels); n && *n >= 0) {
    a.validPixels = *n;
  } else {
    acceptable = false;
  }
  a.version = json::Int32Or(version, 0);
  if (!acceptable || !IsValidDensityAnchor(a)) a.version = 0;
  return a;
}

QJsonObject WriteDensityAnchorPair(const DensityAnchorPair& pair) {
  QJsonObject o;
  if (pair.dmin) o.insert("dmin", WriteDensityAnchor(*pair.dmin));
  if (pair.dmax) o.insert("dmax", WriteDensityAnchor(*pair.dmax));
  return o;
}

DensityAnchorPair ReadDensityAnchorPair(const QJsonValue& value) {
  DensityAnchorPair pair;
  if (value.isUndefined()) return pair;
  if (value.isObject()) {
    const QJsonObject o = value.toObject();
    if (o.isEmpty()) return pair;
    if (o.contains("dmin") || o.contains("dmax")) {
      if (o.contains("dmin")) pair.dmin = ReadDensityAnchor(o.value("dmin"));
      if (o.contains("dmax")) pair.dmax = ReadDensityAnchor(o.value("dmax"));
      return pair;
    }
  }
  pair.dmin = DensityAnchor{};
  pair.dmax = DensityAnchor{};
  return pair;
}

}  // namespace vell
