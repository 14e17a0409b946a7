#include "cache/roll/roll_cache_manifest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "cache/roll/bounded_cache_read.h"
#include "cache/roll/cache_file_writes.h"
#include "cache/roll/cache_use_report.h"
#include "cache/roll/calibration_algorithm_version.h"
#include "cache/roll/roll_cache_layout.h"
#include "cache/roll/roll_cache_reasons.h"
#include "foundation/files/path_utilities.h"
#include "project/json/auto_gate_json.h"

namespace vell {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

QJsonObject FrameToJson(const RollCacheManifestFrame& frame) {
  QJsonObject object;
  object.insert("index", frame.index);
  object.insert("calibSig", Q(frame.calibSig));
  object.insert("thumbKey", Q(frame.thumbKey));
  object.insert("thumbFile", Q(frame.thumbFile));
  object.insert("viewerThumbKey", Q(frame.viewerThumbKey));
  object.insert("viewerThumbFile", Q(frame.viewerThumbFile));
  if (!frame.autoGate.inputIdentity.empty()) object.insert("autoGate", WriteAutoGate(frame.autoGate));
  return object;
}

RollCacheManifestFrame FrameFromJson(const QJsonObject& object) {
  RollCacheManifestFrame frame;
  frame.index = object.value("index").toInt(-1);
  frame.calibSig = object.value("calibSig").toString().toStdString();
  frame.thumbKey = object.value("thumbKey").toString().toStdString();
  frame.thumbFile = object.value("thumbFile").toString().toStdString();
  frame.viewerThumbKey = object.value("viewerThumbKey").toString().toStdString();
  frame.viewerThumbFile = object.value("viewerThumbFile").toString().toStdString();
  frame.autoGate = ReadAutoGate(object.value("autoGate").toObject());
  return frame;
}

std::string CanonicalRollResponseAlgorithm(const std::string& name) {
  if (name == "legacy_v1" || name == "chart_reference" || name == "spectral_v1") return name;
  return "v5";  // "perframe", "v5", empty and unknown names
}

}  // namespace

RollCacheManifest::RollCacheManifest() : calibAlgoVersion(CurrentCalibrationAlgorithmVersion()) {}

std::string SerializeRollCacheManifest(const RollCacheManifest& manifest) {
  QJsonObject root;
  root.insert("cacheFormatVersion", manifest.cacheFormatVersion);
  root.insert("calibAlgoVersion", manifest.calibAlgoVersion);
  root.insert("displayCacheVersion", manifest.displayCacheVersion);
  root.insert("ccmRef", Q(manifest.ccmRef));
  root.insert("timing", Q(manifest.timing));
  root.insert("analysisLongEdge", manifest.analysisLongEdge);
  root.insert("demaskMethod", Q(manifest.demaskMethod));
  root.insert("rollResponseAlgorithm", Q(manifest.rollResponseAlgorithm));
  root.insert("demaskActive", manifest.demaskActive);
  root.insert("demaskScope", Q(manifest.demaskScope));
  QJsonArray sources;
  for (const std::int32_t index : manifest.demaskSourceFrames) sources.append(index);
  root.insert("demaskSourceFrames", sources);
  root.insert("demaskProfileRev", manifest.demaskProfileRev);
  root.insert("rollResident", manifest.rollResident);
  root.insert("perFrameResident", manifest.perFrameResident);
  if (manifest.perFrameMappingVersion > 0) root.insert("perFrameMappingVersion", manifest.perFrameMappingVersion);
  QJsonArray frames;
  for (const RollCacheManifestFrame& frame : manifest.frames) frames.append(FrameToJson(frame));
  root.insert("frames", frames);
  return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

bool WriteRollCacheManifest(const std::filesystem::path& roll_cache, const RollCacheManifest& manifest,
                            std::string* error) {
  return WriteCacheFile(RollCacheManifestPath(roll_cache), SerializeRollCacheManifest(manifest), error);
}

bool ReadRollCacheManifest(const std::filesystem::path& roll_cache, RollCacheManifest* manifest, std::string* error,
                           const std::string* json_text) {
  if (manifest == nullptr) {
    SetError(error, std::string(roll_reason::kManifestParseFailedPrefix) + "null manifest output");
    return false;
  }
  std::string text;
  const std::filesystem::path path = RollCacheManifestPath(roll_cache);
  if (json_text == nullptr) {
    {
      QFile file(PathToQString(path));
      if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, roll_reason::kOpenManifestFailedPrefix + std::to_string(static_cast<int>(file.error())) + ": " +
                            file.errorString().toStdString());
        return false;
      }
    }
    std::string detail;
    switch (ReadBoundedCacheFile(path, kManifestMaxBytes, &text, &detail)) {
      case BoundedCacheRead::kRead:
        break;
      case BoundedCacheRead::kTooLarge:
        SetError(error, std::string(roll_reason::kManifestParseFailedPrefix) + roll_reason::kManifestTooLarge);
        return false;
      case BoundedCacheRead::kMissing:
        SetError(error, std::string(roll_reason::kOpenManifestFailedPrefix) + "5: No such file or directory");
        return false;
      case BoundedCacheRead::kFailed:
        SetError(error, std::string(roll_reason::kOpenManifestFailedPrefix) + "5: " + detail);
        return false;
    }
  }
  const std::string& source = json_text != nullptr ? *json_text : text;
  QJsonParseError parse_error;
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray::fromRawData(source.data(), static_cast<qsizetype>(source.size())), &parse_error);
  if (parse_error.error != QJsonParseError::NoError || !document.isObject()) {
    SetError(error, std::string(roll_reason::kManifestParseFailedPrefix) + parse_error.errorString().toStdString());
    return false;
  }
  const QJsonObject root = document.object();
  RollCacheManifest parsed;
  auto integer = [&](const char* key) { return static_cast<std::int32_t>(root.value(key).toInt(0)); };
  parsed.cacheFormatVersion = integer("cacheFormatVersion");
  parsed.calibAlgoVersion = integer("calibAlgoVersion");
  parsed.displayCacheVersion = integer("displayCacheVersion");
  parsed.analysisLongEdge = integer("analysisLongEdge");
  parsed.demaskProfileRev = integer("demaskProfileRev");
  parsed.perFrameMappingVersion = integer("perFrameMappingVersion");
  parsed.ccmRef = root.value("ccmRef").toString().toStdString();
  parsed.timing = root.value("timing").toString().toStdString();
  parsed.demaskMethod = root.value("demaskMethod").toString().toStdString();
  parsed.demaskScope = root.value("demaskScope").toString(QStringLiteral("whole_roll")).toStdString();
  parsed.demaskActive = root.value("demaskActive").toBool(false);
  parsed.rollResident = root.contains("rollResident") ? root.value("rollResident").toBool(false) : true;
  parsed.perFrameResident = root.contains("perFrameResident") ? root.value("perFrameResident").toBool(false) : true;
  parsed.demaskSourceFrames.clear();
  for (const QJsonValue& value : root.value("demaskSourceFrames").toArray()) {
    const int index = value.toInt(-1);
    if (index >= 0) parsed.demaskSourceFrames.push_back(index);
  }
  parsed.rollResponseAlgorithm =
      CanonicalRollResponseAlgorithm(root.value("rollResponseAlgorithm").toString(QStringLiteral("v5")).toStdString());
  for (const QJsonValue& value : root.value("frames").toArray())
    parsed.frames.push_back(FrameFromJson(value.toObject()));
  *manifest = std::move(parsed);
  if (json_text == nullptr) ReportCacheFileUse(path);
  return true;
}

}  // namespace vell
