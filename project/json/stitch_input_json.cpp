#include "project/json/stitch_input_json.h"

#include <cmath>

#include <QtCore/QJsonArray>

#include "project/json/json_values.h"

namespace vell {
namespace {

constexpr std::size_t kMinSources = 2;
constexpr std::size_t kMaxSources = 8;
constexpr std::size_t kMaxFlatReferences = 16;
constexpr double kMaxOffset = 100.0;
constexpr double kMissingOffset = 1e9;  // fails the offset range

QJsonArray TextArray(const std::vector<std::string>& texts) {
  QJsonArray a;
  for (const std::string& t : texts) a.append(json::Text(t));
  return a;
}

}  // namespace

QJsonObject WriteStitchInput(const StitchInput& s) {
  QJsonObject o;
  o.insert("schema", s.sources.size() <= 2 ? 1 : 2);
  o.insert("sources", TextArray(s.sources));
  o.insert("flatReferences", TextArray(s.flatReferences));
  o.insert("automaticLens", s.automaticLens);
  o.insert("offsetX", s.offsetX);
  o.insert("offsetY", s.offsetY);
  o.insert("disconnected", s.disconnected);
  return o;
}

std::optional<StitchInput> ReadStitchInput(const QJsonValue& value) {
  const QJsonObject o = value.toObject();
  const QJsonArray sources = o.value("sources").toArray();
  const QJsonArray flatReferences = o.value("flatReferences").toArray();
  const double offsetX = json::NumberOr(o.value("offsetX"), kMissingOffset);
  const double offsetY = json::NumberOr(o.value("offsetY"), kMissingOffset);
  const bool disconnected = json::BoolOr(o.value("disconnected"), false);
  const std::int32_t schema = json::Int32Or(o.value("schema"), 0);

  const auto count = static_cast<std::size_t>(sources.size());
  if (schema != (count < 3 ? 1 : 2)) return std::nullopt;
  if (count < kMinSources || count > kMaxSources) return std::nullopt;
  if (static_cast<std::size_t>(flatReferences.size()) > kMaxFlatReferences) return std::nullopt;
  for (double offset : {offsetX, offsetY}) {
    if (!std::isfinite(offset) || std::fabs(offset) > kMaxOffset) return std::nullopt;
  }
  if (count >= 3 && (offsetX != 0.0 || offsetY != 0.0 || disconnected)) return std::nullopt;

  StitchInput s;
  for (const QJsonValue& source : sources) {
    std::string path = json::TextOr(source);
    if (path.empty()) return std::nullopt;
    for (const std::string& earlier : s.sources) {
      if (earlier == path) return std::nullopt;
    }
    s.sources.push_back(std::move(path));
  }
  s.automaticLens = json::BoolOr(o.value("automaticLens"), true);
  for (const QJsonValue& reference : flatReferences) s.flatReferences.push_back(json::TextOr(reference));
  s.offsetX = offsetX;
  s.offsetY = offsetY;
  s.disconnected = disconnected;
  return s;
}

}  // namespace vell
