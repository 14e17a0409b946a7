#include "project/trichrome_capture_group.h"

#include <QJsonArray>
#include <QJsonObject>

#include "project/json/json_values.h"

namespace vell {
namespace {

QJsonObject WriteProbe(const SourceFileProbe& probe) {
  QJsonObject object;
  object.insert(QStringLiteral("ok"), probe.ok);
  object.insert(QStringLiteral("size"), json::Uint64Text(probe.size));
  object.insert(QStringLiteral("mtime"), json::Int64Text(probe.mtime));
  object.insert(QStringLiteral("partialHash"), json::Hex64Text(probe.partialHash));
  return object;
}

SourceFileProbe ReadProbe(const QJsonObject& object) {
  SourceFileProbe probe;
  probe.ok = object.value(QStringLiteral("ok")).toBool(false);
  probe.size = json::Uint64FromText(object.value(QStringLiteral("size")));
  probe.mtime = json::Int64FromText(object.value(QStringLiteral("mtime")));
  probe.partialHash = json::Hex64FromText(object.value(QStringLiteral("partialHash")));
  return probe;
}

void InsertIfNotEmpty(QJsonObject& object, const char* key, const std::string& text) {
  if (!text.empty()) object.insert(QLatin1String(key), json::Text(text));
}

}  // namespace

QJsonObject WriteTrichromeCaptureGroup(const TrichromeCaptureGroup& group) {
  QJsonObject object;
  auto text = [&](const char* key, const std::string& value) { object.insert(QLatin1String(key), json::Text(value)); };
  auto number = [&](const char* key, std::int32_t value) { object.insert(QLatin1String(key), value); };
  auto flag = [&](const char* key, bool value) { object.insert(QLatin1String(key), value); };
  text("mode", group.mode);
  text("sensorType", group.sensorType);
  text("strictOrder", group.strictOrder);
  text("exposurePolicy", group.exposurePolicy);
  text("validationStatus", group.validationStatus);
  number("groupIndex", group.groupIndex);
  number("groupSize", group.groupSize);
  number("logicalFrameIndex", group.logicalFrameIndex);
  text("artifactPath", group.artifactPath);
  text("artifactFormat", group.artifactFormat);
  text("artifactPixelType", group.artifactPixelType);
  number("artifactWidth", group.artifactWidth);
  number("artifactHeight", group.artifactHeight);
  text("artifactChannelOrder", group.artifactChannelOrder);
  text("artifactColorState", group.artifactColorState);
  flag("artifactValid", group.artifactValid);
  text("artifactDirtyReason", group.artifactDirtyReason);
  text("artifactSig", group.artifactSig);
  text("previewArtifactPath", group.previewArtifactPath);
  number("previewArtifactWidth", group.previewArtifactWidth);
  number("previewArtifactHeight", group.previewArtifactHeight);
  number("previewMaxEdge", group.previewMaxEdge);
  flag("previewArtifactValid", group.previewArtifactValid);
  text("previewArtifactDirtyReason", group.previewArtifactDirtyReason);
  text("previewArtifactSig", group.previewArtifactSig);
  InsertIfNotEmpty(object, "importedPreviewSha256", group.importedPreviewSha256);
  number("composeAlgoVersion", group.composeAlgoVersion);
  InsertIfNotEmpty(object, "inputPreprocessSig", group.inputPreprocessSig);
  text("alignmentPolicy", group.alignmentPolicy);
  flag("alignmentApplied", group.alignmentApplied);

  QJsonArray sources;
  for (const TrichromeCaptureSource& source : group.sources) {
    QJsonObject entry;
    entry.insert(QStringLiteral("role"), json::Text(source.role));
    entry.insert(QStringLiteral("path"), json::Text(source.path));
    entry.insert(QStringLiteral("fileProbe"), WriteProbe(source.fileProbe));
    InsertIfNotEmpty(entry, "sourceSha256", source.sourceSha256);
    InsertIfNotEmpty(entry, "sourceFileIdentity", source.sourceFileIdentity);
    sources.append(entry);
  }
  object.insert(QStringLiteral("sources"), sources);

  QJsonArray shifts;
  for (const TrichromeAlignmentShift& shift : group.alignmentShifts) {
    QJsonObject entry;
    entry.insert(QStringLiteral("role"), json::Text(shift.role));
    entry.insert(QStringLiteral("dx"), shift.dx);
    entry.insert(QStringLiteral("dy"), shift.dy);
    shifts.append(entry);
  }
  object.insert(QStringLiteral("alignmentShifts"), shifts);
  return object;
}

TrichromeCaptureGroup ReadTrichromeCaptureGroup(const QJsonObject& object) {
  TrichromeCaptureGroup group;
  auto text = [&](const char* key, const char* fallback) {
    return json::TextOr(object.value(QLatin1String(key)), fallback);
  };
  auto number = [&](const char* key, std::int32_t fallback) {
    return json::Int32Or(object.value(QLatin1String(key)), fallback);
  };
  auto flag = [&](const char* key) { return json::BoolOr(object.value(QLatin1String(key)), false); };
  group.mode = text("mode", "trichrome_rgb");
  group.sensorType = text("sensorType", "mono");
  group.strictOrder = text("strictOrder", "RGB");
  group.exposurePolicy = text("exposurePolicy", "camera_exposure_must_match");
  group.validationStatus = text("validationStatus", "pending");
  group.groupIndex = number("groupIndex", 0);
  group.groupSize = number("groupSize", group.mode == "trichrome_rgb_nir" ? 4 : 3);
  group.logicalFrameIndex = number("logicalFrameIndex", -1);
  group.artifactPath = text("artifactPath", "");
  group.artifactFormat = text("artifactFormat", "rgbf32_npy");
  group.artifactPixelType = text("artifactPixelType", "float32");
  group.artifactWidth = number("artifactWidth", 0);
  group.artifactHeight = number("artifactHeight", 0);
  group.artifactChannelOrder = text("artifactChannelOrder", "RGB");
  group.artifactColorState =
      text("artifactColorState", group.sensorType == "bayer" ? "linear_rec2020" : "linear_trichrome_device_rgb");
  group.artifactValid = flag("artifactValid");
  group.artifactDirtyReason = text("artifactDirtyReason", "");
  group.artifactSig = text("artifactSig", "");
  group.previewArtifactPath = text("previewArtifactPath", "");
  group.previewArtifactWidth = number("previewArtifactWidth", 0);
  group.previewArtifactHeight = number("previewArtifactHeight", 0);
  group.previewMaxEdge = number("previewMaxEdge", 0);
  group.previewArtifactValid = flag("previewArtifactValid");
  group.previewArtifactDirtyReason = text("previewArtifactDirtyReason", "");
  group.previewArtifactSig = text("previewArtifactSig", "");
  group.importedPreviewSha256 = text("importedPreviewSha256", "");
  group.composeAlgoVersion = number("composeAlgoVersion", 1);
  group.inputPreprocessSig = text("inputPreprocessSig", "");
  group.alignmentPolicy = text("alignmentPolicy", "identity");
  group.alignmentApplied = flag("alignmentApplied");

  for (const QJsonValue& element : object.value(QStringLiteral("sources")).toArray()) {
    const QJsonObject entry = element.toObject();
    TrichromeCaptureSource source;
    source.role = json::TextOr(entry.value(QStringLiteral("role")));
    source.path = json::TextOr(entry.value(QStringLiteral("path")));
    source.fileProbe = ReadProbe(entry.value(QStringLiteral("fileProbe")).toObject());
    source.sourceSha256 = json::TextOr(entry.value(QStringLiteral("sourceSha256")));
    source.sourceFileIdentity = json::TextOr(entry.value(QStringLiteral("sourceFileIdentity")));
    group.sources.push_back(std::move(source));
  }
  for (const QJsonValue& element : object.value(QStringLiteral("alignmentShifts")).toArray()) {
    const QJsonObject entry = element.toObject();
    TrichromeAlignmentShift shift;
    shift.role = json::TextOr(entry.value(QStringLiteral("role")));
    shift.dx = entry.value(QStringLiteral("dx")).toDouble(0.0);
    shift.dy = entry.value(QStringLiteral("dy")).toDouble(0.0);
    group.alignmentShifts.push_back(std::move(shift));
  }
  return group;
}

}  // namespace vell
