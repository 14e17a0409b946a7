#include "project/document/project_json_validation.h"

#include "project/json/input_color_recipe_json.h"

#include <cmath>

#include <QtCore/QJsonArray>

#include "project/json/ccm_flat_field_reuse_json.h"
#include "project/json/flat_field_reference_json.h"

namespace vell {
namespace {

bool Fail(QString* message, const QString& text) {
  if (message) *message = text;
  return false;
}

// Entries of an array value; anything else counts as none.
qsizetype EntryCount(const QJsonValue& value) { return value.isArray() ? value.toArray().size() : 0; }

QString TextOf(const QJsonValue& value) { return value.isString() ? value.toString() : QString(); }

}  // namespace

bool ValidateProjectJsonObject(const QJsonObject& root, QString* message, const SpectralConversionJson& spectral) {
  if (root.contains("ccmFlatFieldReuse") && !ReadCcmFlatFieldReuse(root.value("ccmFlatFieldReuse"))) {
    return Fail(message, kLoadCcmReuseMessage);
  }
  int version = 1;
  if (root.contains("inputInterpretationVersion")) {
    const QJsonValue value = root.value("inputInterpretationVersion");
    const double number = value.toDouble(0.0);
    if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number || number < 1 || number > 6) {
      return Fail(message, kLoadInterpretationVersionMessage);
    }
    version = static_cast<int>(number);
  }
  const bool hasTrichromeFlatField = root.contains("trichromeFlatField");
  if (hasTrichromeFlatField != (version == 6) ||
      (hasTrichromeFlatField && !ReadTrichromeFlatFieldChannels(root.value("trichromeFlatField")))) {
    return Fail(message, kLoadTrichromeFlatFieldMessage);
  }
  const bool hasSpectral = root.contains("spectralConversion");
  if (hasSpectral != (version == 5)) return Fail(message, kLoadSpectralBindingMessage);
  if (hasSpectral) {
    const QJsonValue value = root.value("spectralConversion");
    const int frameCount = static_cast<int>(EntryCount(root.value("frames")));
    if (!value.isObject() || !spectral.Read(value.toObject(), frameCount, nullptr)) {
      return Fail(message, kLoadSpectralBindingMessage);
    }
  }
  const QJsonValue filmProcess = root.value("filmProcess");
  const bool reversal = TextOf(root.value("filmType")) == "reversal" ||
                        (filmProcess.isObject() && TextOf(filmProcess.toObject().value("kind")) == "reversal");
  if (reversal) {
    const bool negativeFlags = root.value("demaskActive").toBool(false) ||
                               root.value("transmittanceProtection").toBool(false);
    const bool extraProcessKeys = root.contains("filmProcess") && filmProcess.toObject().size() != 1;
    if (negativeFlags || extraProcessKeys) return Fail(message, kLoadReversalProcessingMessage);
  }
  if (!hasTrichromeFlatField && reversal != (version == 4)) return Fail(message, kLoadReversalVersionMessage);
  const bool explicitInterpretation = version == 3 || reversal || hasTrichromeFlatField || hasSpectral;
  const QJsonValue flatField = root.value("flatField");
  const QJsonObject flatFieldObject = flatField.toObject();
  const bool hasPrimaryInput = flatField.isObject() && flatFieldObject.contains("primaryInputSha256");
  if (hasPrimaryInput && (!explicitInterpretation || !IsSha256HexValue(flatFieldObject.value("primaryInputSha256")) ||
                          !IsSha256HexValue(flatFieldObject.value("assetSha256")))) {
    return Fail(message, kLoadPrimaryInputMessage);
  }
  const bool hasInputColor = root.contains("inputColor");
  if (hasInputColor) {
    // Only an explicit-interpretation project may carry a recipe, and only
    // one that binds something.
    std::string reason;
    InputColorRecipe recipe;
    const QJsonValue value = root.value("inputColor");
    if (!explicitInterpretation || !value.isObject() || !ReadInputColorRecipeJson(value.toObject(), &recipe, &reason) ||
        !InputColorRecipeBindsAnything(recipe)) {
      return Fail(message, QString(kLoadInterpretationBindingMessage) + QString::fromStdString(reason));
    }
  }
  if (version >= 3 && !hasInputColor && !reversal && !hasPrimaryInput && !hasTrichromeFlatField && !hasSpectral) {
    return Fail(message, kLoadVersionWithoutBindingMessage);
  }
  const QJsonValue filmType = root.value("filmType");
  if (root.contains("filmType")) {
    const QString text = TextOf(filmType);
    if (!filmType.isString() || (text != "color_ridadidi" && text != "bw_ridadidi" && text != "reversal")) {
      return Fail(message, kLoadFilmTypeMessage);
    }
  }
  if (root.contains("filmProcess")) {
    if (!filmProcess.isObject()) return Fail(message, kLoadFilmProcessMessage);
    const QJsonValue kindValue = filmProcess.toObject().value("kind");
    const QString kind = TextOf(kindValue);
    if (!kindValue.isString() || (kind != "color_ridadidi" && kind != "black_white" && kind != "reversal")) {
      return Fail(message, kLoadFilmProcessKindMessage);
    }
    if (filmType.isString()) {
      const QString expected = filmType.toString() == "bw_ridadidi" ? QString("black_white") : filmType.toString();
      if (kind != expected) return Fail(message, kLoadInconsistentKindMessage);
    }
  }
  if (EntryCount(root.value("frames")) > kMaxProjectListEntries) return Fail(message, kLoadFrameCountMessage);
  const QJsonValue inputGroups = root.value("inputGroups");
  if (EntryCount(inputGroups) > kMaxProjectListEntries) return Fail(message, kLoadInputGroupCountMessage);
  if (EntryCount(root.value("demaskSourceFrames")) > kMaxProjectListEntries) {
    return Fail(message, kLoadDemaskSourceCountMessage);
  }
  if (root.contains("flatField")) {
    if (!flatField.isObject()) return Fail(message, kLoadFlatFieldObjectMessage);
    if (flatFieldObject.contains("assetSha256")) {
      const QJsonValue asset = flatFieldObject.value("assetSha256");
      if (!asset.isString() || asset.toString().size() > 64) return Fail(message, kLoadFlatFieldAssetMessage);
    }
  }
  for (const QJsonValue group : inputGroups.toArray()) {
    if (EntryCount(group.toObject().value("frames")) > kMaxProjectListEntries) {
      return Fail(message, kLoadInputGroupFrameCountMessage);
    }
  }
  const QJsonValue groups = root.value("trichromeInput").toObject().value("groups");
  if (EntryCount(groups) > kMaxProjectListEntries) return Fail(message, kLoadTrichromeGroupCountMessage);
  for (const QJsonValue group : groups.toArray()) {
    const QJsonObject object = group.toObject();
    if (EntryCount(object.value("sources")) > kMaxTrichromeGroupEntries) {
      return Fail(message, kLoadTrichromeSourceCountMessage);
    }
    if (EntryCount(object.value("alignmentShifts")) > kMaxTrichromeGroupEntries) {
      return Fail(message, kLoadTrichromeAlignmentCountMessage);
    }
  }
  return true;
}

}  // namespace vell
