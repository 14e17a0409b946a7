#include "project/json/flat_field_reference_json.h"

#include <QtCore/QJsonArray>

#include "project/json/json_values.h"

namespace vell {
namespace {

constexpr qsizetype kMaxLocationPaths = 64;
constexpr qsizetype kMaxLocationPathUnits = 4096;

}  // namespace

bool IsSha256HexValue(const QJsonValue& value) {
  return value.isString() && IsSha256Text(value.toString().toStdString());
}

QJsonObject WriteTrichromeFlatFieldChannels(const TrichromeFlatFieldChannels& t, bool withReferences) {
  QJsonArray roles;
  for (const TrichromeFlatFieldChannel& c : t.channels) {
    QJsonObject role;
    role.insert("assetSha256", json::Text(c.assetSha256));
    role.insert("primaryInputSha256", json::Text(c.primaryInputSha256));
    if (withReferences && !c.references.empty()) {
      QJsonArray references;
      for (const std::string& path : c.references) references.append(json::Text(path));
      role.insert("references", references);
    }
    roles.append(role);
  }
  QJsonObject o;
  o.insert("enabled", t.enabled);
  o.insert("roles", roles);
  return o;
}

std::optional<TrichromeFlatFieldChannels> ReadTrichromeFlatFieldChannels(const QJsonValue& value) {
  const QJsonObject o = value.toObject();
  if (o.size() != 2 || !o.value("enabled").isBool() || !o.value("roles").isArray()) return std::nullopt;
  const QJsonArray roles = o.value("roles").toArray();
  if (roles.size() != 3) return std::nullopt;
  TrichromeFlatFieldChannels t;
  t.enabled = o.value("enabled").toBool();
  for (std::size_t i = 0; i < 3; ++i) {
    const QJsonObject role = roles[static_cast<qsizetype>(i)].toObject();
    const QJsonValue asset = role.value("assetSha256");
    const QJsonValue primary = role.value("primaryInputSha256");
    if (!asset.isString() || !primary.isString()) return std::nullopt;
    TrichromeFlatFieldChannel& c = t.channels[i];
    c.assetSha256 = asset.toString().toStdString();
    c.primaryInputSha256 = primary.toString().toStdString();
    if (role.contains("references")) {
      const QJsonValue references = role.value("references");
      if (!references.isArray()) return std::nullopt;
      const QJsonArray paths = references.toArray();
      if (paths.size() > static_cast<qsizetype>(kTrichromeFlatFieldMaxReferences)) return std::nullopt;
      for (const QJsonValue& path : paths) {
        if (!path.isString()) return std::nullopt;
        c.references.push_back(path.toString().toStdString());
      }
    }
    if (!IsValidTrichromeFlatFieldChannel(c)) return std::nullopt;
  }
  return t;
}

QJsonObject WriteFlatFieldReference(const FlatFieldReference& r) {
  QJsonObject o;
  o.insert("enabled", r.enabled);
  o.insert("assetSha256", json::Text(r.assetSha256));
  o.insert("primaryInputSha256", json::Text(r.primaryInputSha256));
  if (r.trichrome) o.insert("trichrome", WriteTrichromeFlatFieldChannels(*r.trichrome, false));
  return o;
}

std::optional<FlatFieldReference> ReadStrictFlatFieldReference(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const bool hasTrichrome = o.contains("trichrome");
  if (o.size() != (hasTrichrome ? 4 : 3)) return std::nullopt;
  const QJsonValue enabled = o.value("enabled");
  const QJsonValue asset = o.value("assetSha256");
  const QJsonValue primary = o.value("primaryInputSha256");
  if (!enabled.isBool() || !asset.isString() || !primary.isString()) return std::nullopt;
  FlatFieldReference r;
  r.enabled = enabled.toBool();
  r.assetSha256 = asset.toString().toStdString();
  r.primaryInputSha256 = primary.toString().toStdString();
  if (hasTrichrome) {
    r.trichrome = ReadTrichromeFlatFieldChannels(o.value("trichrome"));
    if (!r.trichrome || (r.enabled && r.trichrome->enabled)) return std::nullopt;
  }
  if (!IsWellFormedSingleFlatField(r)) return std::nullopt;
  return r;
}

std::optional<QJsonObject> WriteDocumentFlatField(const FlatFieldReference& r) {
  if (!r.enabled && r.assetSha256.empty()) return std::nullopt;
  QJsonObject o;
  o.insert("enabled", r.enabled);
  o.insert("assetSha256", json::Text(r.assetSha256));
  if (!r.primaryInputSha256.empty()) o.insert("primaryInputSha256", json::Text(r.primaryInputSha256));
  return o;
}

FlatFieldReference ReadDocumentFlatField(const QJsonValue& value) {
  const QJsonObject o = value.toObject();
  FlatFieldReference r;
  r.enabled = json::BoolOr(o.value("enabled"), false);
  r.assetSha256 = json::TextOr(o.value("assetSha256"));
  r.primaryInputSha256 = json::TextOr(o.value("primaryInputSha256"));
  return r;
}

std::optional<QJsonObject> WriteFlatFieldReferenceLocations(const FlatFieldReferenceLocations& locations,
                                                            const FlatFieldReference& reference) {
  if (!WriteDocumentFlatField(reference)) return std::nullopt;
  if (locations.assetSha256 != reference.assetSha256 || locations.paths.empty() ||
      locations.paths.size() > static_cast<std::size_t>(kMaxLocationPaths)) {
    return std::nullopt;
  }
  QJsonArray paths;
  for (const std::string& path : locations.paths) paths.append(json::Text(path));
  QJsonObject o;
  o.insert("assetSha256", json::Text(locations.assetSha256));
  o.insert("paths", paths);
  return o;
}

FlatFieldReferenceLocations ReadFlatFieldReferenceLocations(const QJsonValue& value,
                                                            const FlatFieldReference& reference) {
  if (!IsSha256Text(reference.assetSha256) ||
      !(reference.primaryInputSha256.empty() || IsSha256Text(reference.primaryInputSha256))) {
    return {};
  }
  if (!value.isObject()) return {};
  const QJsonObject o = value.toObject();
  const QJsonValue asset = o.value("assetSha256");
  if (!asset.isString() || asset.toString().toStdString() != reference.assetSha256) return {};
  const QJsonValue pathsValue = o.value("paths");
  if (!pathsValue.isArray()) return {};
  const QJsonArray paths = pathsValue.toArray();
  if (paths.isEmpty() || paths.size() > kMaxLocationPaths) return {};
  FlatFieldReferenceLocations locations;
  for (const QJsonValue& path : paths) {
    if (!path.isString()) return {};
    const QString text = path.toString();
    if (text.isEmpty() || text.size() > kMaxLocationPathUnits) return {};
    locations.paths.push_back(text.toStdString());
  }
  locations.assetSha256 = reference.assetSha256;
  return locations;
}

}  // namespace vell
