#include "project/document/project_json.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>

#include "project/json/ccm_flat_field_reuse_json.h"
#include "project/json/density_anchor_json.h"
#include "project/document/frame_entry_json.h"
#include "project/document/project_json_validation.h"
#include "project/json/flat_field_reference_json.h"
#include "project/json/input_color_recipe_json.h"
#include "project/json/json_values.h"
#include "project/json/perforation_prior_json.h"
#include "project/records/conversion_method_table.h"
#include "project/records/display_view_table.h"
#include "project/json/stitch_input_json.h"

namespace vell {
namespace {

constexpr float kRotationWriteThreshold = 0.00001f;

QJsonArray ThreeDoubles(const std::array<double, 3>& values) {
  return QJsonArray{values[0], values[1], values[2]};
}

std::array<double, 3> ReadThreeDoubles(const QJsonValue& value, double fallback) {
  std::array<double, 3> out{fallback, fallback, fallback};
  if (!value.isArray()) return out;
  const QJsonArray array = value.toArray();
  if (array.size() != 3) return out;
  for (std::size_t i = 0; i < 3; ++i) out[i] = json::NumberOr(array[static_cast<qsizetype>(i)], fallback);
  return out;
}

// The 64-bit pattern of a double as exactly 16 lower-case hex digits.
QString DoubleBitsText(double value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
  return QString::fromLatin1(text, 16);
}

const char* FilmProcessKind(const std::string& filmType) {
  if (filmType == kFilmTypeReversal) return "reversal";
  if (filmType == kFilmTypeBlackWhite) return "black_white";
  return "color_ridadidi";
}

QJsonObject WriteFilmProcess(const ProjectDocument& d) {
  QJsonObject process;
  const std::string kind = FilmProcessKind(d.filmType);
  process.insert("kind", json::Text(kind));
  if (kind == "color_ridadidi") {
    process.insert("demaskMethod", json::Text(d.demaskMethod));
    if (d.rollResponseAlgorithm != "v5") process.insert("rollResponseAlgorithm", json::Text(d.rollResponseAlgorithm));
    if (d.perFrameAutoExposure) process.insert("perFrameAutoExposure", true);
  }
  return process;
}

QJsonArray WriteInputGroups(const std::vector<InputGroup>& groups) {
  QJsonArray array;
  for (const InputGroup& group : groups) {
    QJsonArray frames;
    for (std::int32_t index : group.frames) frames.append(index);
    QJsonObject object;
    object.insert("mode", json::Text(group.mode));
    object.insert("role", json::Text(group.role));
    object.insert("frames", frames);
    array.append(object);
  }
  return array;
}

std::vector<InputGroup> ReadInputGroups(const QJsonValue& value) {
  std::vector<InputGroup> groups;
  for (const QJsonValue element : value.toArray()) {
    const QJsonObject object = element.toObject();
    InputGroup group;
    group.mode = json::TextOr(object.value("mode"), "roll");
    group.role = json::TextOr(object.value("role"), "primary");
    for (const QJsonValue index : object.value("frames").toArray()) group.frames.push_back(json::Int32Or(index, 0));
    groups.push_back(std::move(group));
  }
  return groups;
}

QJsonObject WriteWorkspace(const LightTableWorkspace& workspace) {
  QJsonArray placements;
  for (const LightTablePlacement& p : workspace.placements) {
    QJsonObject object;
    object.insert("frameId", json::Text(p.frameId));
    object.insert("x", p.x);
    object.insert("y", p.y);
    object.insert("width", p.width);
    object.insert("aspect", p.aspect);
    placements.append(object);
  }
  QJsonObject object;
  object.insert("version", workspace.version);
  object.insert("placements", placements);
  return object;
}

// Null on success, else the refusal message.
const char* ReadWorkspace(const QJsonValue& value, LightTableWorkspace* out) {
  if (!value.isObject()) return kWorkspaceInvalidMessage;
  const QJsonObject object = value.toObject();
  const QJsonValue placements = object.value("placements");
  if (json::NumberOr(object.value("version"), -1.0) != 1.0 || !placements.isArray() ||
      placements.toArray().size() > static_cast<qsizetype>(kMaxLightTablePlacements)) {
    return kWorkspaceUnsupportedMessage;
  }
  LightTableWorkspace workspace;
  for (const QJsonValue element : placements.toArray()) {
    const QJsonObject p = element.toObject();
    for (const char* key : {"x", "y", "width", "aspect"}) {
      if (!p.value(key).isDouble()) return kWorkspacePlacementMessage;
    }
    if (!p.value("frameId").isString()) return kWorkspaceFrameIdentityMessage;
    workspace.placements.push_back({json::TextOr(p.value("frameId")), p.value("x").toDouble(),
                                    p.value("y").toDouble(), p.value("width").toDouble(),
                                    p.value("aspect").toDouble()});
  }
  *out = std::move(workspace);
  return nullptr;
}

QJsonObject WriteTrichromeInput(const ProjectDocument& d) {
  QJsonArray groups;
  for (const TrichromeCaptureGroup& group : d.trichromeGroups) groups.append(WriteTrichromeCaptureGroup(group));
  QJsonObject object;
  object.insert("groups", groups);
  object.insert("rollChannelWhiteValid", d.rollChannelWhiteValid);
  object.insert("rollChannelWhiteBits", QJsonArray{DoubleBitsText(d.rollChannelWhite[0]),
                                                   DoubleBitsText(d.rollChannelWhite[1]),
                                                   DoubleBitsText(d.rollChannelWhite[2])});
  return object;
}

void ReadTrichromeInput(const QJsonValue& value, ProjectDocument* d) {
  const QJsonObject object = value.toObject();
  for (const QJsonValue group : object.value("groups").toArray()) {
    d->trichromeGroups.push_back(ReadTrichromeCaptureGroup(group.toObject()));
  }
  d->rollChannelWhiteValid = false;
  d->rollChannelWhite = {1.0, 1.0, 1.0};
  const QJsonArray bits = object.value("rollChannelWhiteBits").toArray();
  if (bits.size() != 3) return;
  std::array<double, 3> white{};
  for (std::size_t i = 0; i < 3; ++i) {
    bool ok = false;
    const qulonglong pattern = bits[static_cast<qsizetype>(i)].toString().toULongLong(&ok, 16);
    if (!ok) return;
    white[i] = std::bit_cast<double>(static_cast<std::uint64_t>(pattern));
  }
  d->rollChannelWhite = white;
  d->rollChannelWhiteValid = json::BoolOr(object.value("rollChannelWhiteValid"), false);
}

QString PolicyText(std::int32_t value, const char* name) { return value == kPolicyOn ? QString(name) : "off"; }

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

int ComputedInputInterpretationVersion(const ProjectDocument& d) {
  if (d.flatField.trichrome) return 6;
  if (d.spectralConversion) return 5;
  if (d.filmType == kFilmTypeReversal) return 4;
  if (InputColorRecipeBindsAnything(d.inputColor) || !d.flatField.primaryInputSha256.empty()) return 3;
  return 2;
}

QByteArray WriteProjectJson(const ProjectDocument& d, const SpectralConversionJson& spectral) {
  QJsonObject root;
  root.insert("schemaVersion", d.trichromeGroups.empty() ? d.schemaVersion : std::max(d.schemaVersion, 2));
  root.insert("inputInterpretationVersion", ComputedInputInterpretationVersion(d));
  if (d.spectralConversion) {
    const std::optional<QJsonObject> binding = spectral.Write(*d.spectralConversion);
    if (!binding) return {};
    root.insert("spectralConversion", *binding);
  }
  if (InputColorRecipeBindsAnything(d.inputColor)) {
    const std::optional<QJsonObject> recipe = WriteInputColorRecipeJson(d.inputColor);
    if (!recipe) return {};
    root.insert("inputColor", *recipe);
  }
  root.insert("name", json::Text(d.name));
  root.insert("inputMode", json::Text(d.inputMode));
  if (d.stitchInput) root.insert("stitchInput", WriteStitchInput(*d.stitchInput));
  root.insert("filmType", json::Text(d.filmType));
  root.insert("filmProcess", WriteFilmProcess(d));
  root.insert("inputGroups", WriteInputGroups(d.inputGroups));
  root.insert("ccmRef", json::Text(d.ccmRef));
  root.insert("ccmProfileRef", json::Text(d.ccmProfileRef));
  root.insert("ccmProfileHash", json::Text(d.ccmProfileHash));
  if (d.ccmFlatFieldReuse) root.insert("ccmFlatFieldReuse", WriteCcmFlatFieldReuse(*d.ccmFlatFieldReuse));
  if (d.flatField.trichrome) {
    root.insert("trichromeFlatField", WriteTrichromeFlatFieldChannels(*d.flatField.trichrome, true));
  }
  if (const std::optional<QJsonObject> flatField = WriteDocumentFlatField(d.flatField)) {
    root.insert("flatField", *flatField);
    if (auto locations = WriteFlatFieldReferenceLocations(d.flatFieldReferenceLocations, d.flatField)) {
      root.insert("flatFieldReferenceLocations", *locations);
    }
  }
  root.insert("captureMatchMode", json::Text(d.captureMatchMode));
  root.insert("captureMatchValid", d.captureMatchValid);
  root.insert("captureMatchGain", ThreeDoubles(d.captureMatchGain));
  root.insert("captureMatchObserved", ThreeDoubles(d.captureMatchObserved));
  root.insert("timing", json::Text(d.timing));
  root.insert("defaultDemask", json::Text(d.filmType == kFilmTypeBlackWhite ? std::string("roll") : d.demaskMethod));
  root.insert("demaskActive", d.demaskActive);
  if (d.neutralAdxInversePolicy != kPolicyNotSet) {
    root.insert("neutralAdxInversePolicy", PolicyText(d.neutralAdxInversePolicy, kNeutralAdxInversePolicyName));
  }
  if (d.blackWhiteFilmCurvePolicy != kPolicyNotSet) {
    root.insert("blackWhiteFilmCurvePolicy",
                PolicyText(d.blackWhiteFilmCurvePolicy, kBlackWhiteFilmCurvePolicyName));
  }
  if (d.blackWhiteRender && d.filmType == kFilmTypeBlackWhite) root.insert("blackWhiteRender", kDigitalPaperRender);
  if (d.transmittanceProtection) root.insert("transmittanceProtection", true);
  if (d.densityAnchors.dmin || d.densityAnchors.dmax) {
    root.insert("densityAnchors", WriteDensityAnchorPair(d.densityAnchors));
  }
  root.insert("demaskScope", json::Text(d.demaskScope));
  QJsonArray sources;
  for (std::int32_t index : d.demaskSourceFrames) sources.append(index);
  root.insert("demaskSourceFrames", sources);
  root.insert("demaskProfileRev", d.demaskProfileRev);
  root.insert("crop", WriteFloatQuad(d.crop));
  if (d.defaultGateManual) root.insert("defaultGateManual", true);
  if (d.perforationPrior) {
    if (const std::optional<QJsonObject> prior = WritePerforationPrior(*d.perforationPrior)) {
      root.insert("perforationPrior", *prior);
    }
  }
  if (std::fabs(d.cropRotation) > kRotationWriteThreshold) root.insert("cropRotation", json::FloatValue(d.cropRotation));
  if (d.viewerGamma != 1.0f) root.insert("viewerGamma", json::FloatValue(d.viewerGamma));
  if (d.defaultDisplayView != kNoExplicitDisplayView) {
    root.insert("defaultDisplayView", json::Text(std::string(DisplayViewKeyForId(d.defaultDisplayView))));
  }
  QJsonArray frames;
  for (const ProjectFrame& frame : d.frames) frames.append(WriteFrameJson(frame));
  root.insert("frames", frames);
  if (RequiredRevisionFormat(d) == 2) root.insert("lightTableWorkspace", WriteWorkspace(d.lightTableWorkspace));
  if (!d.trichromeGroups.empty()) root.insert("trichromeInput", WriteTrichromeInput(d));
  // Compact text: indented, a long roll's frames (curves, samples, strokes)
  // take almost three times the bytes and a 1,000-frame roll would pass the
  // revision payload limit. Readers accept any layout.
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool ParseProjectDocument(const QByteArray& text, ProjectDocument* out, std::string* error,
                          const SpectralConversionJson& spectral) {
  QJsonParseError parseError;
  const QJsonDocument parsed = QJsonDocument::fromJson(text, &parseError);
  if (parseError.error != QJsonParseError::NoError || !parsed.isObject()) {
    return Fail(error, kParseFailedMessage + parseError.errorString().toStdString());
  }
  const QJsonObject root = parsed.object();
  QString validation;
  if (!ValidateProjectJsonObject(root, &validation, spectral)) return Fail(error, validation.toStdString());

  ProjectDocument d;
  d.schemaVersion = json::Int32Or(root.value("schemaVersion"), 1);
  d.inputInterpretationVersion = json::Int32Or(root.value("inputInterpretationVersion"), 1);
  if (root.contains("inputColor")) {
    std::string reason;
    if (!ReadInputColorRecipeJson(root.value("inputColor").toObject(), &d.inputColor, &reason)) {
      return Fail(error, reason);
    }
  }
  d.name = json::TextOr(root.value("name"));
  d.inputMode = json::TextOr(root.value("inputMode"), "roll");
  if (root.contains("stitchInput")) {
    std::optional<StitchInput> stitch = ReadStitchInput(root.value("stitchInput"));
    if (!stitch) return Fail(error, kStitchInputMessage);
    d.stitchInput = std::move(*stitch);
  }
  const QJsonObject filmProcess = root.value("filmProcess").toObject();
  const std::string kind = json::TextOr(filmProcess.value("kind"));
  if (kind == "reversal") {
    d.filmType = kFilmTypeReversal;
  } else if (kind == "black_white") {
    d.filmType = kFilmTypeBlackWhite;
  } else if (kind == "color_ridadidi") {
    d.filmType = kFilmTypeColorNegative;
  } else {
    d.filmType = json::TextOr(root.value("filmType"), kFilmTypeColorNegative);
  }
  d.inputGroups = ReadInputGroups(root.value("inputGroups"));
  d.ccmRef = json::TextOr(root.value("ccmRef"));
  d.ccmProfileRef = json::TextOr(root.value("ccmProfileRef"));
  d.ccmProfileHash = json::TextOr(root.value("ccmProfileHash"));
  if (root.contains("ccmFlatFieldReuse")) d.ccmFlatFieldReuse = ReadCcmFlatFieldReuse(root.value("ccmFlatFieldReuse"));
  d.flatField = ReadDocumentFlatField(root.value("flatField"));
  if (root.contains("trichromeFlatField")) {
    d.flatField.trichrome = ReadTrichromeFlatFieldChannels(root.value("trichromeFlatField"));
    if (!d.flatField.trichrome || !IsValidFlatFieldTrichromeBinding(d.flatField)) {
      return Fail(error, kTrichromeFlatFieldMessage);
    }
  }
  d.flatFieldReferenceLocations =
      ReadFlatFieldReferenceLocations(root.value("flatFieldReferenceLocations"), d.flatField);
  if (d.ccmFlatFieldReuse &&
      !IsConsistentCcmFlatFieldReuse(*d.ccmFlatFieldReuse, d.ccmProfileRef, d.ccmProfileHash, d.flatField)) {
    return Fail(error, kCcmReuseMessage);
  }
  d.captureMatchMode = json::TextOr(root.value("captureMatchMode"), "none");
  d.captureMatchValid = json::BoolOr(root.value("captureMatchValid"), false);
  d.captureMatchGain = ReadThreeDoubles(root.value("captureMatchGain"), 1.0);
  d.captureMatchObserved = ReadThreeDoubles(root.value("captureMatchObserved"), 0.0);
  d.timing = json::TextOr(root.value("timing"), "global");
  const std::string rootDemask = json::TextOr(root.value("defaultDemask"), "perframe");
  if (d.filmType == kFilmTypeBlackWhite) {
    d.demaskMethod = "roll";
  } else if (kind == "color_ridadidi") {
    d.demaskMethod = json::TextOr(filmProcess.value("demaskMethod"), rootDemask);
    d.perFrameAutoExposure = json::BoolOr(filmProcess.value("perFrameAutoExposure"), false);
    const std::string method = json::TextOr(filmProcess.value("rollResponseAlgorithm"), "v5");
    const std::optional<std::int32_t> id = FindConversionMethodId(method);
    if (!id || ConversionMethodTable[static_cast<std::size_t>(*id)].perFrame) {
      return Fail(error, kConversionAlgorithmMessage);
    }
    d.rollResponseAlgorithm = std::string(ConversionMethodTable[static_cast<std::size_t>(*id)].canonicalKey);
  } else {
    d.demaskMethod = rootDemask;
  }
  if (root.contains("spectralConversion")) {
    std::string reason;
    std::optional<SpectralConversionBinding> binding = spectral.Read(
        root.value("spectralConversion").toObject(), static_cast<int>(root.value("frames").toArray().size()), &reason);
    if (!binding) return Fail(error, reason);
    d.spectralConversion = std::move(*binding);
  }
  if (d.UsesSpectralColorRidadidiRoll() && !d.spectralConversion) return Fail(error, kMissingSpectralMessage);
  d.demaskActive = json::BoolOr(root.value("demaskActive"), false);
  d.neutralAdxInversePolicy = json::TextOr(root.value("neutralAdxInversePolicy"), "off") == kNeutralAdxInversePolicyName
                                  ? kPolicyOn
                                  : kPolicyNotSet;
  d.blackWhiteFilmCurvePolicy =
      json::TextOr(root.value("blackWhiteFilmCurvePolicy"), "off") == kBlackWhiteFilmCurvePolicyName ? kPolicyOn
                                                                                                      : kPolicyNotSet;
  d.blackWhiteRender =
      d.filmType == kFilmTypeBlackWhite && json::TextOr(root.value("blackWhiteRender")) == kDigitalPaperRender;
  d.transmittanceProtection = json::BoolOr(root.value("transmittanceProtection"), false);
  d.densityAnchors = ReadDensityAnchorPair(root.value("densityAnchors"));
  d.demaskScope = json::TextOr(root.value("demaskScope"), "whole_roll");
  for (const QJsonValue index : root.value("demaskSourceFrames").toArray()) {
    const std::int32_t frame = json::Int32Or(index, -1);
    if (frame >= 0) d.demaskSourceFrames.push_back(frame);
  }
  d.demaskProfileRev = json::Int32Or(root.value("demaskProfileRev"), 0);
  d.crop = ReadFloatQuad(root.value("crop"), d.crop);
  d.cropRotation = json::FiniteFloatOr(root.value("cropRotation"), 0.0f);
  d.defaultGateManual = json::BoolOr(root.value("defaultGateManual"), false);
  if (root.contains("perforationPrior")) d.perforationPrior = ReadPerforationPrior(root.value("perforationPrior"));
  d.viewerGamma = json::FiniteFloatOr(root.value("viewerGamma"), 1.0f);
  d.defaultDisplayView = kNoExplicitDisplayView;
  if (root.contains("defaultDisplayView")) {
    d.defaultDisplayView =
        DisplayViewIdForStoredKey(json::TextOr(root.value("defaultDisplayView"))).value_or(kNoExplicitDisplayView);
  }
  const FrameEntryContext context{d.filmType, d.stitchInput.has_value()};
  const QJsonArray frames = root.value("frames").toArray();
  d.frames.reserve(static_cast<std::size_t>(frames.size()));
  for (const QJsonValue element : frames) {
    std::string message;
    std::optional<ProjectFrame> frame = ReadFrameEntry(element.toObject(), context, &message);
    if (!frame) return Fail(error, message);
    d.frames.push_back(std::move(*frame));
  }
  if (root.contains("lightTableWorkspace")) {
    if (const char* message = ReadWorkspace(root.value("lightTableWorkspace"), &d.lightTableWorkspace)) {
      return Fail(error, message);
    }
  }
  if (!IsValidLightTableWorkspace(d)) return Fail(error, kWorkspaceOrphanedMessage);
  ReadTrichromeInput(root.value("trichromeInput"), &d);
  if (d.inputGroups.empty() && !d.frames.empty()) {
    InputGroup group;
    group.mode = d.inputMode;
    for (std::size_t i = 0; i < d.frames.size(); ++i) group.frames.push_back(static_cast<std::int32_t>(i));
    d.inputGroups.push_back(std::move(group));
  }
  *out = std::move(d);
  return true;
}

}  // namespace vell
